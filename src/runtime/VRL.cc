// Process-wide settings, message streams and their load-time initialisation.
#include "vireloc/runtime/VRL.hh"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "vireloc/runtime/FilteringStreamBuf.hh"
#include "vireloc/runtime/HeldMessages.hh"
#include "vireloc/runtime/MessageLineBuf.hh"
#include "vireloc/runtime/MessageSink.hh"
#include "vireloc/runtime/NullStreamBuf.hh"
#include "vireloc/runtime/ProgressLine.hh"
#include "vireloc/runtime/RecentLogLines.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/runtime/WarningOnce.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/runtime/rng.hh"

namespace {

// Load-time initialisation in a fixed order: filter on std::clog, null
// stream, thread counts, release of the space-charge engine at exit, random
// engine. The objects live in this one translation unit so that the order
// holds; the stream accessors below tolerate being called earlier.
FilteringStreamBuf *log_filter = nullptr;
std::ostream *null_stream = nullptr;

size_t hardware_threads() { return size_t(std::thread::hardware_concurrency()); }

// The message sink and what goes with it. Made on first use and never
// destroyed: workers and static destructors may still write late.
std::atomic<MessageSink *> message_sink{nullptr};
HeldMessages &held_messages()
{
  static HeldMessages *held = new HeldMessages;
  return *held;
}
RecentLogLines &recent_log_lines()
{
  static RecentLogLines *lines = new RecentLogLines;
  return *lines;
}
ProgressLine &progress_line()
{
  static ProgressLine *line = new ProgressLine;
  return *line;
}

// Every log line is recorded; a passing one is held for the sink, if any.
bool observe_log_line(std::string_view line, bool passes)
{
  recent_log_lines().record(line);
  if (!passes || !message_sink.load(std::memory_order_acquire))
    return false;
  held_messages().hold(MessageSink::Channel::log, line, false);
  return true;
}

// The sink that this thread may write to now, or nullptr.
MessageSink *writable_sink()
{
  MessageSink *sink = message_sink.load(std::memory_order_acquire);
  if (!sink || parallel_for_detail::is_pool_worker() || !sink->writable_here())
    return nullptr;
  return sink;
}

// Finished lines of the message streams: error and warning lines into the
// filter on std::clog, info lines to the sink or to std::cout.
// A flushed start of an info line is passed on and flushed.
void pass_log_line(std::string_view line, bool) { std::clog.write(line.data(), std::streamsize(line.size())); }
void pass_output_line(std::string_view line, bool partial)
{
  if (!message_sink.load(std::memory_order_acquire)) {
    std::cout.write(line.data(), std::streamsize(line.size()));
    if (partial)
      std::cout.flush();
    return;
  }
  held_messages().hold(MessageSink::Channel::output, line, partial);
  VRL::deliver_held_messages();
}

// Each thread assembles its own lines, so that lines of several threads
// never mix. Once the thread's streams are gone (static destructors at
// exit), the shared streams take the text as it comes.
struct ThreadStreams {
  MessageLineBuf log_buf{pass_log_line}, output_buf{pass_output_line, true};
  std::ostream log{&log_buf}, output{&output_buf};
  ~ThreadStreams();
};
thread_local bool thread_streams_gone = false;
ThreadStreams::~ThreadStreams() { thread_streams_gone = true; }
std::ostream &thread_stream(bool log)
{
  if (thread_streams_gone)
    return log ? std::clog : std::cout;
  thread_local ThreadStreams streams;
  return log ? streams.log : streams.output;
}

struct FilterHolder {
  FilteringStreamBuf filter{std::clog};
  FilterHolder()
  {
    log_filter = &filter;
    filter.set_line_observer(observe_log_line);
  }
  ~FilterHolder() { log_filter = nullptr; }
};
FilterHolder filter_holder;

struct NullHolder {
  NullStreamBuf buf;
  std::ostream stream{&buf};
  NullHolder() { null_stream = &stream; }
};
// Never destroyed: messages written by other static destructors stay safe.
NullHolder *null_holder = new NullHolder;

}  // namespace

const char *const VRL::version = "2.7.1";
const size_t VRL::max_number_of_threads = hardware_threads();
size_t VRL::number_of_threads = hardware_threads();
bool VRL::quiet = false;

namespace {
struct EngineRelease {
  ~EngineRelease() { VRL::SC_engine.reset(); }
};
}  // namespace
std::shared_ptr<SpaceCharge> VRL::SC_engine;
namespace {
EngineRelease engine_release;
}  // namespace
// Default construction is std::mt19937 with its default seed 5489.
VRL::RandomEngine VRL::rng;

size_t VRL::effective_number_of_threads()
{
  if (parallel_for_detail::calling_thread_only())
    return 1;
  return std::clamp<size_t>(number_of_threads, 1, std::max<size_t>(1, max_number_of_threads));
}

namespace {

std::ostream &prefixed(std::mutex &m, std::ostream &target, const char *prefix)
{
  if (VRL::quiet) {
    static NullStreamBuf early_buf;
    static std::ostream early(&early_buf);
    return null_stream ? *null_stream : early;
  }
  std::lock_guard<std::mutex> lock(m);
  target << prefix;
  return target;
}

}  // namespace

std::ostream &VRL::error()
{
  static std::mutex m;
  return prefixed(m, thread_stream(true), "error: ");
}

std::ostream &VRL::warning()
{
  static std::mutex m;
  return prefixed(m, thread_stream(true), "warning: ");
}

std::ostream &VRL::info()
{
  static std::mutex m;
  return prefixed(m, thread_stream(false), "info: ");
}

void VRL::error(int)
{
  if (log_filter)
    log_filter->reset();
}

void VRL::warning(int)
{
  if (log_filter)
    log_filter->reset();
  WarningOnce::new_run();
}

void VRL::set_message_sink(MessageSink *sink)
{
  deliver_held_messages();
  message_sink.store(sink, std::memory_order_release);
  // What no thread could write to the old sink goes to the new one, or to
  // the C streams.
  if (!sink) {
    held_messages().deliver([](MessageSink::Channel channel, std::string_view text, bool) {
      std::ostream &out = channel == MessageSink::Channel::log ? std::cerr : std::cout;
      out.write(text.data(), std::streamsize(text.size()));
      out.flush();
    });
  }
}

void VRL::deliver_held_messages()
{
  if (held_messages().empty())
    return;
  MessageSink *sink = writable_sink();
  if (!sink)
    return;
  held_messages().deliver([sink](MessageSink::Channel channel, std::string_view text, bool flush) {
    progress_line().interrupt(*sink);
    sink->write(channel, text, flush);
    if (channel == MessageSink::Channel::output)
      progress_line().text_written(text);
  });
}

unsigned long long VRL::log_mark() { return recent_log_lines().mark(); }

std::string VRL::log_lines_since(unsigned long long mark) { return recent_log_lines().since(mark); }

namespace {

// Where no terminal tells: COLUMNS when it holds a number, else 80.
int width_from_environment()
{
  const char *columns = std::getenv("COLUMNS");
  if (!columns)
    return 80;
  char *end = nullptr;
  errno = 0;
  long value = std::strtol(columns, &end, 10);
  if (*end != '\0' || errno == ERANGE || value > 100000 || value < -100000)
    return 80;
  return int(value);
}

int terminal_width()
{
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    return int(ws.ws_col);
  return width_from_environment();
}

// Shows a drawing of the progress bar or a status: on the C streams erased
// and drawn again in place, through a sink as the sink's stream allows.
void show_progress(MessageSink *sink, std::string_view text)
{
  if (sink) {
    progress_line().draw(*sink, text);
    return;
  }
  std::cout << "\x1b[2K\r";
  std::cout.write(text.data(), std::streamsize(text.size()));
  std::cout.flush();
}

// The sink to draw on, or nullptr for the C streams; false when the drawing
// is skipped, on a thread where the sink cannot write now (the next drawing
// shows the state).
bool progress_target(MessageSink *&sink)
{
  sink = message_sink.load(std::memory_order_acquire);
  if (!sink)
    return true;
  sink = writable_sink();
  if (!sink)
    return false;
  VRL::deliver_held_messages();
  return true;
}

// Drawings of the progress display are shown at most every redraw_interval:
// drawing once per element of a long line would cost more than the tracking
// (a notebook keeps every drawing as an output). The first drawing of a
// display is shown at once; one asked for sooner than the interval is kept,
// and the next drawing that is due or the end of the display shows it.
struct ProgressThrottle {
  static constexpr std::chrono::milliseconds redraw_interval{250};
  std::mutex mutex;
  std::chrono::steady_clock::time_point last{};
  bool shown = false;  // this display has shown a drawing
  // The kept drawing: a bar (i of n, width) or a status text.
  bool pending = false, is_status = false;
  int i = 0, n = 0, width = 0;
  std::string status;

  // Whether a drawing is due now; false after keeping it.
  bool due_bar(int i_, int n_, int width_)
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (due())
      return true;
    pending = true;
    is_status = false;
    i = i_, n = n_, width = width_;
    return false;
  }
  bool due_status(const char *text)
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (due())
      return true;
    pending = true;
    is_status = true;
    status.assign(text ? text : "");
    return false;
  }
  // Ends the display: takes the kept drawing, if any (kind in is_status).
  bool take_pending(bool &status_kept, int &i_, int &n_, int &width_, std::string &text)
  {
    std::lock_guard<std::mutex> lock(mutex);
    const bool kept = pending;
    status_kept = is_status;
    i_ = i, n_ = n, width_ = width;
    text.swap(status);
    pending = shown = false;
    return kept;
  }

private:
  bool due()
  {
    const auto now = std::chrono::steady_clock::now();
    if (shown && now - last < redraw_interval)
      return false;
    shown = true;
    pending = false;
    last = now;
    return true;
  }
};

ProgressThrottle &progress_throttle()
{
  static ProgressThrottle *throttle = new ProgressThrottle;
  return *throttle;
}

void draw_bar(MessageSink *sink, int i, int n, int width);

}  // namespace

// A drawing asked for on a thread where the sink cannot write is skipped
// (the next drawing shows the state), before the throttle sees it.
void VRL::progress_status(const char *text)
{
  MessageSink *sink;
  if (progress_target(sink) && progress_throttle().due_status(text))
    show_progress(sink, text);
}

void VRL::progressbar_done()
{
  {
    bool status = false;
    int i = 0, n = 0, width = 0;
    thread_local std::string text;
    MessageSink *sink;
    if (progress_throttle().take_pending(status, i, n, width, text) && progress_target(sink)) {
      if (status)
        show_progress(sink, text);
      else
        draw_bar(sink, i, n, width);
    }
  }
  MessageSink *sink = message_sink.load(std::memory_order_acquire);
  if (!sink) {
    std::cout << std::endl;
    return;
  }
  if (progress_target(sink))
    progress_line().end(*sink);
}

void VRL::progressbar(int i, int n, int width)
{
  MessageSink *sink;
  if (progress_target(sink) && progress_throttle().due_bar(i, n, width))
    draw_bar(sink, i, n, width);
}

namespace {
void draw_bar(MessageSink *sink, int i, int n, int width)
{
  if (width == -1) {
    if (sink) {
      width = sink->output_columns();
      if (width <= 0)
        width = width_from_environment();
    } else {
      width = terminal_width();
    }
  }
  if (width < 10)
    return;
  const long long L = width - 9;
  long long k = 0;
  double p = 0.0;
  if (n != 0) {
    k = (static_cast<long long>(i) * L) / n;
    p = 100.0 * double(i) / double(n);
  }
  // Outside 0..n the bar is clamped so that it always fits its brackets.
  k = std::clamp<long long>(k, 0, L);
  char percent[32];
  std::snprintf(percent, sizeof percent, "] %5.1f%%", p);
  thread_local std::string text;
  text.clear();
  text.push_back('[');
  text.append(size_t(k), '#').append(size_t(L - k), '.').append(percent);
  show_progress(sink, text);
}
}  // namespace

void VRL::progressbar(double x, double total, int width)
{
  // Scaled by a fixed resolution rather than by the width, so the fraction
  // x / total survives whatever width is asked for.
  constexpr int resolution = 1000000;
  if (!(total != 0) || !std::isfinite(x / total)) {
    progressbar(0, 0, width);
    return;
  }
  const double fraction = std::clamp(x / total, -1000.0, 1000.0);
  progressbar(int(fraction * resolution), resolution, width);
}
