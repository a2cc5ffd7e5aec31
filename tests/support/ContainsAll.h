// containsAll: a table of texts that must each stand in a page or a
// scenario's output, checked in one assertion that names every one missing.
//
//   EXPECT_TRUE(containsAll(run.found, {"\"foreign\":[]", "There are 2 messages"}));
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace vandra::test {

::testing::AssertionResult containsAll(const std::string& text,
                                       std::initializer_list<std::string> parts);

}  // namespace vandra::test
