/*
 * Keeps the latest log lines in a ring, numbered from 1, so that those after a mark can be read
 * back.
 */
#include "vireloc/runtime/RecentLogLines.hh"

void RecentLogLines::record(std::string_view line)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const unsigned long long k = recorded_.load(std::memory_order_relaxed) + 1;
  lines_[k % kept].assign(line);
  recorded_.store(k, std::memory_order_release);
}

std::string RecentLogLines::since(unsigned long long mark)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const unsigned long long last = recorded_.load(std::memory_order_relaxed);
  unsigned long long first = mark + 1;
  // Skips overwritten lines: with kept = 4 and last = 10, reading starts at 7.
  if (last >= kept && first < last - kept + 1)
    first = last - kept + 1;
  std::string text;
  for (unsigned long long k = first; k <= last; ++k)
    text += lines_[k % kept];
  return text;
}
