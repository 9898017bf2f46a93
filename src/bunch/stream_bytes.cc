// Streaming stores write whole cache lines straight to memory: a copy of
// records far larger than the caches then moves each byte once each way,
// where ordinary stores would first read every destination line. Whole-line
// stores (512-bit registers, where the processor has them) keep the fewest
// lines half-written in the write-combining buffers.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "vireloc/bunch/copy_records.hh"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define VIRELOC_STREAMING_STORES 1
#endif

namespace {

#if defined(VIRELOC_STREAMING_STORES)
__attribute__((target("avx512f"))) void stream_lines_512(char *d, const char *s, size_t lines)
{
  for (size_t k = 0; k < lines; ++k) {
    const __m512i a = _mm512_loadu_si512(s + 64 * k);
    _mm512_stream_si512(reinterpret_cast<__m512i *>(d + 64 * k), a);
  }
}

void stream_lines_128(char *d, const char *s, size_t lines)
{
  for (size_t k = 0; k < lines; ++k) {
    const __m128i *from = reinterpret_cast<const __m128i *>(s + 64 * k);
    __m128i *to = reinterpret_cast<__m128i *>(d + 64 * k);
    const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2), e = _mm_loadu_si128(from + 3);
    _mm_stream_si128(to, a);
    _mm_stream_si128(to + 1, b);
    _mm_stream_si128(to + 2, c);
    _mm_stream_si128(to + 3, e);
  }
}

bool has_512()
{
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return yes;
}
#endif

}  // namespace

void bunch_detail::stream_bytes(void *to, const void *from, size_t bytes)
{
#if defined(VIRELOC_STREAMING_STORES)
  char *d = static_cast<char *>(to);
  const char *s = static_cast<const char *>(from);
  // Ordinary copies up to the first line boundary and after the last.
  const size_t head = std::min(bytes, size_t(-reinterpret_cast<uintptr_t>(d) & 63));
  std::memcpy(d, s, head);
  const size_t lines = (bytes - head) / 64, body = 64 * lines;
  if (has_512())
    stream_lines_512(d + head, s + head, lines);
  else
    stream_lines_128(d + head, s + head, lines);
  // Streaming stores are not ordered with later ones: they are made visible
  // before the thread reports its stretch done.
  _mm_sfence();
  std::memcpy(d + head + body, s + head + body, bytes - head - body);
#else
  std::memcpy(to, from, bytes);
#endif
}

void bunch_detail::stream_bytes_parallel(void *to, const void *from, size_t bytes, bool fresh)
{
  constexpr size_t piece = size_t(2) << 20;
  char *d = static_cast<char *>(to);
  const char *s = static_cast<const char *>(from);
  // Pieces end on the huge-page boundaries of the destination, so that no
  // two threads wait on the fault of one page.
  const size_t lead = std::min(bytes, size_t(-reinterpret_cast<uintptr_t>(d) & (piece - 1)));
  const size_t pieces = 1 + (bytes - lead + piece - 1) / piece;
  const size_t workers = std::min(pieces, VRL::effective_number_of_threads());
  // Pieces to whichever thread is free.
  auto each_piece = [&](auto &&f) {
    dynamic_for(workers, pieces, [&](size_t, DynamicItems &items) {
      for (size_t k; items.take(k);) {
        const size_t b = k == 0 ? 0 : lead + (k - 1) * piece;
        const size_t e = std::min(bytes, lead + k * piece);
        if (e > b)
          f(b, e);
      }
    });
  };
  if (fresh) {
    // All page faults (each page zeroed by the kernel) come before the
    // streaming stores: taken in the middle of the stores, they slow both.
    advise_huge_pages(to, bytes);
    each_piece([&](size_t b, size_t e) {
      for (size_t o = b; o < e; o += 4096)
        d[o] = 0;
    });
  }
  each_piece([&](size_t b, size_t e) { stream_bytes(d + b, s + b, e - b); });
}
