// Helpers shared by the unit tests.
#ifndef VIRELOC_TESTS_TEST_SUPPORT_HH
#define VIRELOC_TESTS_TEST_SUPPORT_HH

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <random>
#include <string>

#include "vireloc/bunch/Bunch6d.hh"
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

namespace test_support {

// Restores the thread count when a test changes it.
struct ThreadCount {
  size_t saved = VRL::number_of_threads;
  ~ThreadCount() { VRL::number_of_threads = saved; }
};

// n electrons of about 100 MeV/c from a seeded Gaussian, with correlated
// x-x' and x-Pc, ids 0 to n - 1.
inline Bunch6d gaussian_bunch(size_t n, unsigned seed)
{
  Bunch6d b(n);
  std::mt19937_64 g(seed);
  std::normal_distribution<double> u(0.0, 1.0);
  for (size_t i = 0; i < n; ++i) {
    Particle &p = b.particles[i];
    p.mass = VRL::electronmass;
    p.Q = -1;
    p.N = 2;
    p.x = u(g);
    p.xp = 0.5 * p.x + u(g);
    p.y = 3 * u(g);
    p.yp = u(g);
    p.t = u(g);
    p.Pc = 100 + 0.1 * u(g) + 0.05 * p.x;
    p.id = int32_t(i);
  }
  return b;
}

}  // namespace test_support

#endif
