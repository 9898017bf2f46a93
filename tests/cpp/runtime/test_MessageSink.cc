// The message streams through an installed sink: which thread writes, in
// which order, how the progress bar is shown, and the lines a caller can
// read back after a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vireloc/runtime/MessageSink.hh"
#include "vireloc/runtime/ProgressLine.hh"
#include "vireloc/runtime/RecentLogLines.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// Writable on the thread that made it only, as an interpreter whose lock
// that thread holds; records what it is given and where.
class RecordingSink : public MessageSink {
public:
  struct Write {
    Channel channel;
    std::string text;
    bool flush;
    std::thread::id thread;
  };
  std::thread::id owner = std::this_thread::get_id();
  Redraw redraw = Redraw::whole_lines;
  int columns = -1;
  std::mutex mutex;
  std::vector<Write> writes;
  bool asked_elsewhere = false;  // writable_here asked on another thread

  bool writable_here() noexcept override
  {
    std::lock_guard<std::mutex> lock(mutex);
    const bool here = std::this_thread::get_id() == owner;
    asked_elsewhere = asked_elsewhere || !here;
    return here;
  }
  void write(Channel channel, std::string_view text, bool flush) noexcept override
  {
    std::lock_guard<std::mutex> lock(mutex);
    writes.push_back(Write{channel, std::string(text), flush, std::this_thread::get_id()});
  }
  Redraw progress_redraw() noexcept override { return redraw; }
  int output_columns() noexcept override { return columns; }

  std::string text(Channel channel)
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const Write &w : writes)
      if (w.channel == channel)
        all += w.text;
    return all;
  }
};

// Installs a sink for one test, and the C streams again afterwards.
struct Installed {
  RecordingSink sink;
  Installed()
  {
    VRL::error(0);
    VRL::set_message_sink(&sink);
  }
  ~Installed() { VRL::set_message_sink(nullptr); }
};

using Channel = MessageSink::Channel;

}  // namespace

TEST(MessageSink, WorkerLinesAreWrittenOnceInOrderByTheCallingThreadWhenTheLoopEnds)
{
  Installed s;
  VRL::error() << "before the loop\n";
  const size_t chunks = parallel_for(4, 0, 4, [&](size_t j, int, int) {
    VRL::error() << "chunk " << j << " first\n";
    VRL::warning() << "chunk " << j << " second\n";
    VRL::info() << "chunk " << j << " info\n";
  });
  // Everything is written when parallel_for returns, by this thread.
  const std::string log = s.sink.text(Channel::log), out = s.sink.text(Channel::output);
  VRL::error() << "after the loop\n";
  EXPECT_FALSE(s.sink.asked_elsewhere);
  for (const auto &w : s.sink.writes)
    EXPECT_EQ(w.thread, s.sink.owner) << w.text;
  EXPECT_EQ(log.rfind("error: before the loop\n", 0), 0u) << log;
  for (int j = 0; j < int(chunks); ++j) {
    const std::string first = "error: chunk " + std::to_string(j) + " first\n";
    const std::string second = "warning: chunk " + std::to_string(j) + " second\n";
    const size_t a = log.find(first), b = log.find(second);
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_EQ(log.find(first, a + 1), std::string::npos) << "twice: " << first;
    EXPECT_NE(out.find("info: chunk " + std::to_string(j) + " info\n"), std::string::npos) << out;
  }
  EXPECT_EQ(s.sink.text(Channel::log).substr(log.size()), "error: after the loop\n");
}

TEST(MessageSink, LinesOfOtherThreadsWaitForTheNextLineOfAWritableThread)
{
  Installed s;
  std::thread([] {
    VRL::error() << "from elsewhere\n";
    VRL::info() << "also from elsewhere\n";
  }).join();
  EXPECT_TRUE(s.sink.writes.empty());
  VRL::info() << "mine\n";
  ASSERT_EQ(s.sink.writes.size(), 3u);
  EXPECT_EQ(s.sink.writes[0].text, "error: from elsewhere\n");
  EXPECT_EQ(s.sink.writes[1].text, "info: also from elsewhere\n");
  EXPECT_EQ(s.sink.writes[2].text, "info: mine\n");
  // Held text that the sink could not take goes to the C streams once the
  // sink is removed.
  std::thread([] { VRL::error() << "left over\n"; }).join();
  s.sink.owner = std::thread::id();
  testing::internal::CaptureStderr();
  VRL::set_message_sink(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: left over\n");
  EXPECT_EQ(s.sink.writes.size(), 3u);
}

TEST(MessageSink, TheFilterAndQuietStillApply)
{
  Installed s;
  for (int i = 0; i < 3; ++i)
    VRL::error() << "again\n";
  VRL::info() << "twice\n";
  VRL::info() << "twice\n";
  VRL::quiet = true;
  VRL::warning() << "hidden\n";
  VRL::quiet = false;
  EXPECT_EQ(s.sink.text(Channel::log), "error: again\n");
  EXPECT_EQ(s.sink.text(Channel::output), "info: twice\ninfo: twice\n");
  // Nothing reaches the C streams while the sink is installed.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  VRL::error() << "to the sink\n";
  VRL::info() << "to the sink\n";
  std::clog.flush();
  std::cout.flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MessageSink, ProgressBarIsDrawnAsTheOutputAllows)
{
  struct Case {
    MessageSink::Redraw redraw;
    std::string first, last;
  };
  const std::string bar_half = "[##..]  50.0%", bar_full = "[####] 100.0%";
  for (const Case &c : {Case{MessageSink::Redraw::erase_line, "\x1b[2K\r" + bar_half, "\n"},
                        Case{MessageSink::Redraw::carriage_return, "\r" + bar_half, "\n"},
                        // Lines: the first at once, the second too soon, so it
                        // comes when the bar ends.
                        Case{MessageSink::Redraw::whole_lines, bar_half + "\n", bar_full + "\n"}}) {
    Installed s;
    s.sink.redraw = c.redraw;
    s.sink.columns = 13;
    VRL::progressbar(1, 2);
    VRL::progressbar(2, 2);
    VRL::progressbar_done();
    ASSERT_GE(s.sink.writes.size(), 2u);
    EXPECT_EQ(s.sink.writes.front().text, c.first);
    EXPECT_EQ(s.sink.writes.back().text, c.last);
    for (const auto &w : s.sink.writes) {
      EXPECT_EQ(w.channel, Channel::output);
      EXPECT_TRUE(w.flush);
    }
    if (c.redraw == MessageSink::Redraw::whole_lines) {
      EXPECT_EQ(s.sink.writes.size(), 2u);
      EXPECT_EQ(s.sink.text(Channel::output).find_first_of("\r\x1b"), std::string::npos);
    }
  }
}

TEST(MessageSink, ALineWrittenDuringARedrawnBarStartsALineOfItsOwn)
{
  Installed s;
  s.sink.redraw = MessageSink::Redraw::erase_line;
  s.sink.columns = 13;
  VRL::progressbar(1, 2);
  VRL::error() << "in between\n";
  VRL::progressbar(2, 2);
  VRL::progressbar_done();
  ASSERT_EQ(s.sink.writes.size(), 5u);
  EXPECT_EQ(s.sink.writes[1].text, "\n");
  EXPECT_EQ(s.sink.writes[2].text, "error: in between\n");
  EXPECT_EQ(s.sink.writes[3].text, "\x1b[2K\r[####] 100.0%");
  EXPECT_EQ(s.sink.writes[4].text, "\n");
  // A status drawn the same way; a bar drawn where the sink cannot write is skipped.
  VRL::progress_status("info: tracking in progress, t = 1.0 mm/c");
  std::thread([] { VRL::progressbar(1, 4); }).join();
  VRL::progressbar_done();
  ASSERT_EQ(s.sink.writes.size(), 7u);
  EXPECT_EQ(s.sink.writes[5].text, "\x1b[2K\rinfo: tracking in progress, t = 1.0 mm/c");
  EXPECT_EQ(s.sink.writes[6].text, "\n");
}

TEST(MessageSink, WholeLinesComeAtABoundedRate)
{
  Installed s;
  s.sink.columns = 13;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i <= 100000; ++i)
    VRL::progressbar(i, 100000);
  VRL::progressbar_done();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto bound = size_t(2 + seconds / double(ProgressLine::line_interval.count()));
  EXPECT_LE(s.sink.writes.size(), bound);
  EXPECT_EQ(s.sink.writes.back().text, "[####] 100.0%\n");
}

TEST(MessageSink, LinesSinceAMarkIncludeRepeatsAndOnlyTheLastFew)
{
  VRL::error(0);
  testing::internal::CaptureStderr();
  VRL::error() << "cause\n";
  const unsigned long long mark = VRL::log_mark();
  EXPECT_EQ(VRL::log_lines_since(mark), "");
  VRL::error() << "cause\n";  // dropped by the filter, still this caller's
  VRL::warning() << "and more\n";
  EXPECT_EQ(VRL::log_lines_since(mark), "error: cause\nwarning: and more\n");
  const int n = int(RecentLogLines::kept) + 12;
  for (int i = 0; i < n; ++i)
    VRL::error() << "line " << i << "\n";
  const std::string last = VRL::log_lines_since(mark);
  EXPECT_EQ(last.rfind("error: line " + std::to_string(n - int(RecentLogLines::kept)) + "\n", 0), 0u) << last;
  EXPECT_EQ(last.substr(last.size() - 15), "error: line " + std::to_string(n - 1) + "\n");
  testing::internal::GetCapturedStderr();
}

TEST(MessageSink, FlushedTextWithoutItsNewlineIsPassedOn)
{
  // Through a sink: at once and flushed; a bar of whole lines then starts a
  // line of its own.
  {
    Installed s;
    s.sink.columns = 13;
    VRL::info() << "tracking in progress..." << std::flush;
    ASSERT_EQ(s.sink.writes.size(), 1u);
    EXPECT_EQ(s.sink.writes[0].text, "info: tracking in progress...");
    EXPECT_TRUE(s.sink.writes[0].flush);
    VRL::progressbar(1, 2);
    VRL::progressbar_done();
    EXPECT_EQ(s.sink.text(Channel::output), "info: tracking in progress...\n[##..]  50.0%\n");
    // Error lines still wait for their newline.
    VRL::error() << "half" << std::flush;
    EXPECT_EQ(s.sink.text(Channel::log), "");
    VRL::error() << " a line\n";
  }
  // On the C streams: written and flushed at once.
  testing::internal::CaptureStdout();
  std::ostream &info = VRL::info();
  info << "partial" << std::flush;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "info: partial");
  testing::internal::CaptureStdout();
  info << " and the rest\n";
  std::cout.flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " and the rest\n");
}
