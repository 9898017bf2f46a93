#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vireloc/runtime/VRL.hh"

namespace {

// Each drawing starts a display of its own: one asked for sooner than the
// redraw interval after the last drawing of a display would be kept back.
std::string bar(auto draw)
{
  VRL::progressbar_done();
  testing::internal::CaptureStdout();
  draw();
  std::cout.flush();
  return testing::internal::GetCapturedStdout();
}

const std::string erase = "\x1b[2K\r";

}  // namespace

TEST(ProgressBar, LayoutAndLimits)
{
  struct Case {
    int i, n, width;
    std::string expected;
  };
  for (const Case &c : {Case{0, 0, 10, erase + "[.]   0.0%"}, Case{1, 1, 10, erase + "[#] 100.0%"}, Case{1, 2, 9, ""},
                        Case{1, 2, 13, erase + "[##..]  50.0%"}, Case{3, 4, 17, erase + "[######..]  75.0%"},
                        // Out of range: the bar is clamped, nothing fails.
                        Case{-5, 4, 13, erase + "[....] -125.0%"}, Case{9, 4, 13, erase + "[####] 225.0%"}}) {
    EXPECT_EQ(bar([&] { VRL::progressbar(c.i, c.n, c.width); }), c.expected) << c.i << "/" << c.n << " w " << c.width;
  }
}

TEST(ProgressBar, WidthFromColumnsWhenNotATerminal)
{
  struct Case {
    const char *columns;
    size_t visible;  // characters after the erase sequence, 0: nothing drawn
  };
  for (const Case &c : {Case{"120", 120}, Case{"120x", 80}, Case{"", 0}, Case{nullptr, 80}}) {
    if (c.columns)
      setenv("COLUMNS", c.columns, 1);
    else
      unsetenv("COLUMNS");
    const std::string out = bar([] { VRL::progressbar(1, 2); });
    EXPECT_EQ(out.empty() ? 0 : out.size() - erase.size(), c.visible) << (c.columns ? c.columns : "unset");
  }
  unsetenv("COLUMNS");
}

TEST(ProgressBar, DoubleFormKeepsTheFractionAtTerminalWidth)
{
  setenv("COLUMNS", "29", 1);
  // 0.25 of the way: 5 of the 20 bar characters filled.
  EXPECT_EQ(bar([] { VRL::progressbar(0.25, 1.0); }), erase + "[#####...............]  25.0%");
  EXPECT_EQ(bar([] { VRL::progressbar(3.0, 0.0); }), erase + "[....................]   0.0%");
  unsetenv("COLUMNS");
}
