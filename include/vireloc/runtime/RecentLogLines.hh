// The last few error and warning lines with their sequence numbers, so that a
// caller that fails can say which lines were written while it ran (the
// Python module puts them into the exception of an interrupted run). Lines
// are recorded before the repeated-line filter: a cause that repeats the
// previous run's line is still this run's cause.
#ifndef VIRELOC_RUNTIME_RECENTLOGLINES_HH
#define VIRELOC_RUNTIME_RECENTLOGLINES_HH

#ifndef SWIG
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

class RecentLogLines {
public:
  static constexpr size_t kept = 8;
  void record(std::string_view line);
  // The sequence number of the last line recorded (0 before the first).
  unsigned long long mark() const { return recorded_.load(std::memory_order_acquire); }
  // The kept lines recorded after the mark, oldest first, joined.
  std::string since(unsigned long long mark);

private:
  std::mutex mutex_;
  std::array<std::string, kept> lines_;  // line number k at k % kept
  std::atomic<unsigned long long> recorded_{0};
};
#endif

#endif
