#pragma once

#include <gtest/gtest.h>

#include <string>

namespace mod190fix::testing_support {

// Names a parameterised test after its case's `name` field.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& tested) const {
    return tested.param.name;
  }
};

}  // namespace mod190fix::testing_support
