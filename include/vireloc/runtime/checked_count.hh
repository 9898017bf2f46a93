// Element counts checked against what a container can hold, so that a request
// too large for memory fails in the library's own words (std::length_error
// "<what>: <n> <items> are more than memory can hold") instead of a standard
// library's internal text. A count that fits may still fail to allocate
// (std::bad_alloc). checked_memory checks against the machine's physical
// memory instead and names what the request needs. A request that passes
// these checks and still cannot be allocated throws AllocationFailure, a
// std::bad_alloc that names the count and the memory it needs.
#ifndef VIRELOC_RUNTIME_CHECKED_COUNT_HH
#define VIRELOC_RUNTIME_CHECKED_COUNT_HH

#ifndef SWIG
#include <unistd.h>

#include <cstddef>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

// n itself when n <= max.
inline size_t checked_count(size_t n, size_t max, const char *what, const char *items)
{
  if (n > max)
    throw std::length_error(std::string(what) + ": " + std::to_string(n) + " " + items + " are more than memory can hold");
  return n;
}

// n when a Vector (a std::vector) can hold n elements.
template <class Vector>
size_t checked_count(size_t n, const char *what, const char *items)
{
  return checked_count(n, Vector().max_size(), what, items);
}

// The machine's physical memory in bytes (the largest size_t when it cannot tell).
inline size_t physical_memory()
{
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0)
    return std::numeric_limits<size_t>::max();
  const size_t p = size_t(pages), s = size_t(page);
  return p > std::numeric_limits<size_t>::max() / s ? std::numeric_limits<size_t>::max() : p * s;
}

// n when n items of item_bytes each fit in the physical memory; otherwise
// std::length_error "<what>: <n> <items> are more than memory can hold (they
// need <x> GiB, the machine has <y> GiB)".
inline size_t checked_memory(size_t n, size_t item_bytes, const char *what, const char *items)
{
  const size_t memory = physical_memory();
  if (item_bytes == 0 || n <= memory / item_bytes)
    return n;
  std::ostringstream text;
  text.precision(3);
  text << what << ": " << n << " " << items << " are more than memory can hold (they need "
       << double(n) * double(item_bytes) / 1073741824.0 << " GiB, the machine has " << double(memory) / 1073741824.0
       << " GiB)";
  throw std::length_error(text.str());
}

// "the memory <n> <items> need (<x> GiB) could not be allocated".
class AllocationFailure : public std::bad_alloc {
public:
  AllocationFailure(size_t n, double item_bytes, const char *items)
  {
    const double GiB = double(n) * item_bytes / 1073741824.0;
    std::ostringstream text;
    if (GiB >= 1000.0)
      text << std::fixed;
    text.precision(GiB >= 1000.0 ? 0 : 3);
    text << "the memory " << n << " " << items << " need (" << GiB << " GiB) could not be allocated";
    text_ = text.str();
  }
  const char *what() const noexcept override { return text_.c_str(); }

private:
  std::string text_;
};

// f(), with a failed allocation inside it told as n items of item_bytes each.
template <class F>
decltype(auto) allocating(size_t n, double item_bytes, const char *items, F &&f)
{
  try {
    return f();
  } catch (const AllocationFailure &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw AllocationFailure(n, item_bytes, items);
  }
}
#endif

#endif
