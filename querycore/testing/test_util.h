// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace querycore {

/// A test name made from a case's `what`, for tables of cases.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string name;
  for (char c : std::string(info.param.what)) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

/// A test name made from a case's text (a body, say) and its place in the
/// table, for tables whose cases are best named by what they hold.
inline std::string NameFromText(std::string_view text, std::size_t index) {
  std::string name = "case" + std::to_string(index) + "_";
  for (char c : text.substr(0, 24)) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

/// The error text of `call`, which reports a failure by returning false
/// with its reason in the std::string it is given; "" when it succeeds.
/// A failure must say why.
template <class Call>
std::string ErrorOf(Call call) {
  std::string err;
  if (call(&err)) return "";
  EXPECT_FALSE(err.empty()) << "a failure must say why";
  return err;
}

/// `piece` written `times` times.
inline std::string Repeat(std::string_view piece, std::size_t times) {
  // The text doubles at each step: tables build pieces repeated tens of
  // thousands of times as every test process starts, which one append per
  // piece makes slow in a debug build (and slower still under an emulator).
  const std::size_t size = piece.size() * times;
  std::string text;
  text.reserve(size);
  if (times > 0) text = piece;
  while (text.size() < size) {
    text.append(text, 0, std::min(text.size(), size - text.size()));
  }
  return text;
}

}  // namespace querycore
