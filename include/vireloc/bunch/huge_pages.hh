// Asks the kernel to back a large, freshly allocated block with huge pages
// before its first touch. Filling a new result of hundreds of megabytes is
// otherwise dominated by 4 KiB page faults. A hint only: without transparent
// huge pages (or off Linux) nothing happens.
#ifndef VIRELOC_BUNCH_HUGE_PAGES_HH
#define VIRELOC_BUNCH_HUGE_PAGES_HH

#ifndef SWIG
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

inline void advise_huge_pages(void *data, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t page = 2u << 20;
  if (bytes < 2 * page)
    return;
  const uintptr_t b = reinterpret_cast<uintptr_t>(data), e = b + bytes;
  const uintptr_t pb = (b + page - 1) & ~uintptr_t(page - 1), pe = e & ~uintptr_t(page - 1);
  if (pe > pb)
    madvise(reinterpret_cast<void *>(pb), pe - pb, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}
#endif

#endif
