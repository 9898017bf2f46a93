// Element counts checked against what a container can hold, so that a request
// too large for memory fails in the library's own words (std::length_error
// "<what>: <n> <items> are more than memory can hold") instead of a standard
// library's internal text. A count that fits may still fail to allocate
// (std::bad_alloc).
#ifndef VIRELOC_RUNTIME_CHECKED_COUNT_HH
#define VIRELOC_RUNTIME_CHECKED_COUNT_HH

#ifndef SWIG
#include <cstddef>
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
#endif

#endif
