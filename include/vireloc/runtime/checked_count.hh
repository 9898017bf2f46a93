// Element counts checked against what a container can hold, so that a request
// too large for memory fails in the library's own words (std::length_error
// "<what>: <n> <items> are more than memory can hold") instead of a standard
// library's internal text. A count that fits may still fail to allocate
// (std::bad_alloc). checked_memory checks against the machine's physical
// memory instead and names what the request needs.
#ifndef VIRELOC_RUNTIME_CHECKED_COUNT_HH
#define VIRELOC_RUNTIME_CHECKED_COUNT_HH

#ifndef SWIG
#include <unistd.h>

#include <cstddef>
#include <limits>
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
#endif

#endif
