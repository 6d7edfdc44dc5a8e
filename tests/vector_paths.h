#pragma once

// The vector paths a test runs its cases on, each by name: the rows of the tests that compare
// the paths with one another.

#include "case_name.h"
#include "vector_path.h"

namespace mod190fix::testing_support {

struct PathCase {
  const char* name;
  VectorPath path;
};

inline constexpr PathCase kPaths[] = {
    {"Plain", VectorPath::kPlain}, {"Sse2", VectorPath::kSse2}, {"Avx2", VectorPath::kAvx2}};

}  // namespace mod190fix::testing_support
