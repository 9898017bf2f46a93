// Copies of large record vectors. A plain vector copy is one serial pass,
// and its first touch of hundreds of megabytes of fresh pages (4 KiB page
// faults, each zeroed by the kernel) costs more than the copy itself. Here
// the fresh storage is advised for huge pages and faulted in by every
// thread of the pool before the records go in; only the final copy, which
// then runs at memory speed, is a single pass.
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

// to becomes an element-wise copy of from (to's old records are dropped).
template <typename P>
void copy_records(std::vector<P> &to, const std::vector<P> &from)
{
  static_assert(std::is_trivially_copyable_v<P>);
  constexpr size_t small = size_t(1) << 14;
  const size_t n = from.size();
  if (n < small || to.capacity() >= n) {
    to.assign(from.begin(), from.end());
    return;
  }
  std::vector<P> fresh;
  fresh.reserve(n);
  const size_t bytes = n * sizeof(P);
  advise_huge_pages(fresh.data(), bytes);
  // The storage is allocated and holds no records yet: its bytes are written
  // only to have every thread take its own page faults.
  unsigned char *raw = reinterpret_cast<unsigned char *>(fresh.data());
  constexpr size_t page = 4096;
  parallel_for(VRL::number_of_threads, size_t(0), (bytes + page - 1) / page, [&](size_t, size_t b, size_t e) {
    for (size_t k = b; k < e; ++k)
      raw[k * page] = 0;
  });
  fresh.assign(from.begin(), from.end());
  to.swap(fresh);
}

}  // namespace bunch_detail
#endif

#endif
