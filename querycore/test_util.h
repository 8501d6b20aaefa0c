// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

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

}  // namespace querycore
