// Process-wide settings, message streams and their load-time initialisation.
#include "vireloc/runtime/VRL.hh"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "vireloc/runtime/FilteringStreamBuf.hh"
#include "vireloc/runtime/NullStreamBuf.hh"
#include "vireloc/runtime/SpaceCharge.hh"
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

struct FilterHolder {
  FilteringStreamBuf filter{std::clog};
  FilterHolder() { log_filter = &filter; }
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
  return prefixed(m, std::clog, "error: ");
}

std::ostream &VRL::warning()
{
  static std::mutex m;
  return prefixed(m, std::clog, "warning: ");
}

std::ostream &VRL::info()
{
  static std::mutex m;
  return prefixed(m, std::cout, "info: ");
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
}

namespace {

int terminal_width()
{
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    return int(ws.ws_col);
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

}  // namespace

void VRL::progressbar(int i, int n, int width)
{
  if (width == -1)
    width = terminal_width();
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
  std::ostringstream line;
  line << "\x1b[2K\r[" << std::string(size_t(k), '#') << std::string(size_t(L - k), '.') << "] " << std::fixed
       << std::setprecision(1) << std::setw(5) << p << "%";
  const std::string text = line.str();
  std::cout.write(text.data(), std::streamsize(text.size()));
  std::cout.flush();
}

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
