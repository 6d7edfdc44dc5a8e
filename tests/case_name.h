#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

namespace mod190fix::testing_support {

// Names a parameterised test after its case's `name` field.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& tested) const {
    return tested.param.name;
  }
};

// Prints a test case as its `name`, where a failing test shows its parameter. For a file's
// own case types, found there through `using testing_support::PrintTo;`.
template <typename Case>
requires requires(const Case& c) {
  { c.name } -> std::convertible_to<const char*>;
}
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

}  // namespace mod190fix::testing_support
