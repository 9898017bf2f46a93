// Copies of large record vectors. A plain vector copy is one serial pass,
// and its first touch of hundreds of megabytes of fresh pages (4 KiB page
// faults, each zeroed by the kernel) costs more than the copy itself. Here
// the fresh storage is advised for huge pages and faulted in by every
// thread of the pool, and then every thread copies its own stretch with
// streaming stores (the destination is not read into the caches first): the
// whole copy runs in parallel at memory speed.
#ifndef VIRELOC_BUNCH_COPY_RECORDS_HH
#define VIRELOC_BUNCH_COPY_RECORDS_HH

#ifndef SWIG
#include <cstddef>
#include <type_traits>
#include <vector>

#include "vireloc/bunch/huge_pages.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace bunch_detail {

// Copies bytes from `from` to `to` (no overlap) with stores that bypass the
// caches where the processor has them.
void stream_bytes(void *to, const void *from, size_t bytes);
// The same on the threads of the pool, in pieces of a few megabytes taken by
// whichever thread is free. With fresh, `to` is storage that nothing has
// touched yet: it is advised for huge pages and faulted in first.
void stream_bytes_parallel(void *to, const void *from, size_t bytes, bool fresh);

// Whether resize_unconstructed can grow a vector without writing its records.
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_DEBUG) && !defined(_GLIBCXX_ASSERTIONS) && !defined(_GLIBCXX_SANITIZE_VECTOR)
inline constexpr bool unconstructed_growth = true;
#else
inline constexpr bool unconstructed_growth = false;
#endif

// v.size() becomes n (n <= v.capacity()). The records past the old size hold
// whatever the storage held: the caller overwrites every one of them before
// they are read. Records are trivially copyable and destructible objects
// whose lifetime begins with their storage, so no constructor needs to run;
// a vector only offers a constructing resize, a serial write of every new
// record that a parallel fill would have to repeat. Where the library's
// vector cannot be grown in place, this is that constructing resize.
template <typename P>
void resize_unconstructed(std::vector<P> &v, size_t n)
{
  static_assert(std::is_trivially_copyable_v<P> && std::is_trivially_destructible_v<P>);
  if (n <= v.size() || !unconstructed_growth) {
    v.resize(n);
    return;
  }
#if defined(__GLIBCXX__)
  // The end of the vector's records, reached through a class derived from it.
  struct End : std::vector<P> {
    static P *&of(std::vector<P> &w) { return (w.*(&End::_M_impl))._M_finish; }
  };
  End::of(v) = v.data() + n;
#endif
}

// v holds n records whose bytes the caller writes, all of them, before any
// is read: large fresh storage is advised for huge pages and left untouched,
// so that the threads that fill it take its page faults.
template <typename P>
void resize_for_overwrite(std::vector<P> &v, size_t n)
{
  if (v.capacity() < n) {
    std::vector<P> fresh;
    fresh.reserve(n);
    advise_huge_pages(fresh.data(), n * sizeof(P));
    v.swap(fresh);
  }
  resize_unconstructed(v, n);
}

// to becomes an element-wise copy of from (to's old records are dropped).
template <typename P>
void copy_records(std::vector<P> &to, const std::vector<P> &from)
{
  static_assert(std::is_trivially_copyable_v<P>);
  constexpr size_t small = size_t(1) << 14;
  const size_t n = from.size();
  if (n < small) {
    to.assign(from.begin(), from.end());
    return;
  }
  bool fresh_storage = false;
  if (to.capacity() < n) {
    std::vector<P> fresh;
    fresh.reserve(n);
    to.swap(fresh);
    fresh_storage = true;
  }
  if (!unconstructed_growth) {
    to.assign(from.begin(), from.end());  // one serial pass
    return;
  }
  to.clear();
  resize_unconstructed(to, n);
  stream_bytes_parallel(to.data(), from.data(), n * sizeof(P), fresh_storage);
}

}  // namespace bunch_detail
#endif

#endif
