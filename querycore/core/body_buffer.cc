#include "body_buffer.h"

#include <algorithm>
#include <cstring>

namespace querycore {

bool BodyBuffer::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): realloc is the point here
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return true;
}

bool BodyBuffer::Append(const char* bytes, std::size_t count) {
  if (count == 0) return true;
  if (size_ + count > capacity_ &&
      !Reserve(std::max(size_ + count, capacity_ * 2))) {
    return false;
  }
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
  return true;
}

}  // namespace querycore
