/*
 * Feeds lines through a filter that drops a line equal to the last one passed, first over a string
 * stream, then through the global message streams. The filter remembers a single line, so the VRL
 * tests clear it with error(0) before counting output. Captured streams are flushed before they
 * are read.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "vireloc/runtime/FilteringStreamBuf.hh"
#include "vireloc/runtime/VRL.hh"

TEST(FilteringStreamBuf, DropsOnlyImmediateRepeats)
{
  std::ostringstream sink;
  std::ostream os(sink.rdbuf());
  {
    FilteringStreamBuf filter(os);
    // Each line arrives in several insertions; the comparison is made on the completed line, so
    // ten equal ones leave one.
    for (int i = 0; i < 10; ++i)
      os << "error: " << "same " << 42 << "\n";
    os << "error: a\n" << "warning: a\n" << "error: a\n";
    os << "b\nb\nc\nb\n";
    os << "held without newline";
    os.flush();  // flushing passes nothing on
    EXPECT_EQ(sink.str(), "error: same 42\nerror: a\nwarning: a\nerror: a\nb\nc\nb\n");
    // Forgets the last passed line but keeps the unfinished text, which must still come out whole.
    filter.reset();
    os << "\nb\n";  // completes the held line, then b is new after reset
  }
  EXPECT_EQ(sink.str(), "error: same 42\nerror: a\nwarning: a\nerror: a\nb\nc\nb\nheld without newline\nb\n");
  // The destructor puts the old buffer back.
  os << "direct";
  EXPECT_NE(sink.str().find("direct"), std::string::npos);
}

TEST(MessageStreams, ErrorsAreFilteredInfoIsNot)
{
  testing::internal::CaptureStderr();
  VRL::error(0);
  for (int i = 0; i < 3; ++i)
    VRL::error() << "repeated line\n";
  // Lets the same text through once more. The warning passes too, as its prefix is part of the
  // compared line.
  VRL::error(0);
  VRL::error() << "repeated line\n";
  VRL::warning() << "repeated line\n";
  std::clog.flush();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: repeated line\nerror: repeated line\nwarning: repeated line\n");

  testing::internal::CaptureStdout();
  VRL::info() << "twice\n";
  VRL::info() << "twice\n";
  std::cout.flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "info: twice\ninfo: twice\n");
}

TEST(MessageStreams, QuietSilencesEverything)
{
  VRL::error(0);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  VRL::quiet = true;
  VRL::error() << "hidden\n";
  VRL::warning() << "hidden\n";
  VRL::info() << "hidden\n";
  // The flag is global, so later tests would be silenced if it stayed set.
  VRL::quiet = false;
  // The filter's last line is unchanged by quiet messages: this one passes.
  VRL::error() << "hidden\n";
  std::clog.flush();
  std::cout.flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: hidden\n");
}
