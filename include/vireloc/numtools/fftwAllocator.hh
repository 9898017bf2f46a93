// Standard-library allocator whose storage comes from fftw_malloc, so that
// FFTW may use its SIMD code paths on the arrays of a container. All
// instances are interchangeable (storage from one is freed by any other).
#ifndef VIRELOC_NUMTOOLS_FFTWALLOCATOR_HH
#define VIRELOC_NUMTOOLS_FFTWALLOCATOR_HH

#ifndef SWIG
#include <fftw3.h>

#include <cstddef>
#include <limits>
#include <new>

template <typename T>
class fftwAllocator {
public:
  using value_type = T;

  fftwAllocator() noexcept = default;
  template <typename U>
  fftwAllocator(const fftwAllocator<U> &) noexcept
  {
  }

  T *allocate(size_t n)
  {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T))
      throw std::bad_array_new_length();
    // fftw_malloc(0) may legally return null; ask for one byte instead.
    void *p = fftw_malloc(n == 0 ? 1 : n * sizeof(T));
    if (!p)
      throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, size_t) noexcept { fftw_free(p); }

  template <typename U>
  friend bool operator==(const fftwAllocator &, const fftwAllocator<U> &) noexcept
  {
    return true;
  }
};
#else
template <typename T> class fftwAllocator;
#endif

#endif
