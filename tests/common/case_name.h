// Readable names for the cases of a parameterised suite: each case record carries a name ("type 5
// after an earlier result"), which becomes the test's name with every character a test name cannot
// hold made '_' ("type_5_after_an_earlier_result").
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testcases {

// For INSTANTIATE_TEST_SUITE_P's name generator: testcases::NameOf<Case>.
template <typename Case>
[[nodiscard]] std::string NameOf(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace testcases
