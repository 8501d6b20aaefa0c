// A growable byte buffer for a reply body.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace querycore {

/// Holds the bytes of a reply body. It grows with realloc(), which for large
/// sizes remaps pages instead of copying them, so that a body of N bytes
/// costs about N bytes of memory at its peak, not the 1.5 N to 2 N of a
/// buffer that doubles by copying.
class BodyBuffer {
 public:
  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  BodyBuffer(BodyBuffer&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  BodyBuffer& operator=(BodyBuffer&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~BodyBuffer() { std::free(data_); }

  /// Makes room for `capacity` bytes in all; false when memory runs out.
  bool Reserve(std::size_t capacity);
  /// Appends bytes; false when memory runs out.
  bool Append(const char* bytes, std::size_t count);
  void Clear() { size_ = 0; }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace querycore
