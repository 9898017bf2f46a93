// Helpers shared by the unit tests.
#ifndef VIRELOC_TESTS_TEST_SUPPORT_HH
#define VIRELOC_TESTS_TEST_SUPPORT_HH

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>

#include "vireloc/runtime/VRL.hh"

// What action writes to the error and warning streams. Both repeated-line
// filters are reset first, so a message is seen even when an earlier test
// printed the same line.
inline std::string captured_stderr(const std::function<void()> &action)
{
  VRL::error(0);
  VRL::warning(0);
  testing::internal::CaptureStderr();
  action();
  std::clog.flush();
  return testing::internal::GetCapturedStderr();
}

#endif
