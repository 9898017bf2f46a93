// The lane kernels of the s-based sums with 256-bit vectors, for the
// machines that have AVX2 but not the 512-bit set (the build gives this file
// the flags, without fused multiply-adds; the dispatch asks the processor
// at run time).
//
// The sums of get_info are taken block by block (block particles of the
// piece at a time). A block's records are read four at a time and turned
// into columns: the fields the compensated sums take as they are, and the
// deviations from the reference, zero where a particle is not chosen, each
// taken once. The compensated sums of the averaged fields, each a chain of
// dependent additions, are taken beside the square roots and divisions of
// the momenta, which leave the adders idle; the other sums then sweep the
// columns, each register's four lanes on their own (lanes 0-3 and 4-7 of
// the eight), in sweeps whose sums fit the sixteen registers. Meanwhile the
// records of the next block are asked for, so that memory is read while
// the sums are taken. Each lane still takes its particles in order, with
// the arithmetic of the base kernel.
//
// The order statistics keep, per list (r^2, |x|, |y|), the keys at or above
// the lowest window of the list: about a tenth of them. The counts below
// each window and the keys inside it are then taken from those few.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "vireloc/bunch/ExtentWindows.hh"
#include "vireloc/bunch/SBasedMoments.hh"

#if defined(__AVX2__) && !defined(__AVX512F__) && !defined(__FMA__)
#include <immintrin.h>

namespace moment_kernels_avx2 {
#include "moment_kernels.inc"

namespace {

namespace bsd = bunch_statistics_detail;

// Four lanes: one register.
typedef SweepLanes Quad;
typedef SweepMask QuadMask;

inline Quad load4(const double *p) { return bit_cast_lanes<Quad>(_mm256_loadu_pd(p)); }
inline void store4(double *p, Quad v) { _mm256_storeu_pd(p, bit_cast_lanes<__m256d>(v)); }
inline Quad zero_unless(Quad v, const QuadMask &on) { return bit_cast_lanes<Quad>(bit_cast_lanes<QuadMask>(v) & on); }
inline unsigned bits_of(const QuadMask &on) { return unsigned(_mm256_movemask_pd(bit_cast_lanes<__m256d>(on))); }

// Words w and w + 1 of four records as two columns: two 128-bit reads into
// each half of two registers, then one interleave each.
inline void word_pair(const double *const (&row)[4], size_t w, Quad &even, Quad &odd)
{
  const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(row[0] + w)), _mm_loadu_pd(row[2] + w), 1);
  const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(row[1] + w)), _mm_loadu_pd(row[3] + w), 1);
  even = bit_cast_lanes<Quad>(_mm256_unpacklo_pd(a, b));
  odd = bit_cast_lanes<Quad>(_mm256_unpackhi_pd(a, b));
}

// Particles whose columns are held at a time.
constexpr size_t block = 128;
constexpr size_t block_groups = block / lane_count;

// The columns of a block: the fields the compensated sums take, then the
// deviations (zero where the particle is not chosen).
enum Column : uint8_t {
  c_mass, c_N, c_x, c_xp, c_y, c_yp, c_t, c_Pc,
  c_dx, c_dxp, c_dy, c_dyp, c_dt, c_dE, c_dP, c_dPx, c_dPy, c_dPz, c_dSx, c_dSy, c_dSz,
  columns
};
constexpr uint8_t no_column = 0xff;

struct Block {
  // One cache line more than the block, so that columns do not share sets.
  static constexpr size_t stride = block + 8;
  alignas(64) double col[columns][stride];
  QuadMask on[2 * block_groups];
  bool all[block_groups];
};

// The keys of a piece at or above the lowest window of their list.
struct Tails {
  uint64_t key[bsd::extent_lists][StretchMomenta::capacity + 8];
  size_t n[bsd::extent_lists] = {};
};

// One sweep over the columns: compensated sums of some averaged fields,
// and plain sums of a column or of the product of two; sum is the byte
// offset of the lanes in MomentLanes.
struct Term {
  size_t sum;
  uint8_t a, b;
};
struct Sweep {
  size_t fields = 0;
  uint8_t field[4] = {};
  size_t terms = 0;
  Term term[13] = {};
};

constexpr size_t lanes_at(size_t offset, size_t k = 0) { return offset + k * sizeof(bsd::Lanes); }
constexpr Term product(size_t u, size_t v) { return {lanes_at(offsetof(bsd::MomentLanes, q), bsd::upper6(u, v)), uint8_t(c_dx + u), uint8_t(c_dx + v)}; }

constexpr Sweep means_of(std::initializer_list<size_t> fields)
{
  Sweep s;
  for (size_t f : fields)
    s.field[s.fields++] = uint8_t(f);
  return s;
}
constexpr Sweep with(Sweep s, std::initializer_list<Term> terms)
{
  for (const Term &t : terms)
    s.term[s.terms++] = t;
  return s;
}
constexpr Sweep products_of(std::initializer_list<std::pair<size_t, size_t>> uv)
{
  Sweep s;
  for (auto [u, v] : uv)
    s.term[s.terms++] = product(u, v);
  return s;
}
constexpr Sweep rows(size_t u0, size_t u1)
{
  Sweep s;
  for (size_t u = u0; u < u1; ++u)
    for (size_t v = u; v < 6; ++v)
      s.term[s.terms++] = product(u, v);
  return s;
}
constexpr Term plain(size_t offset, Column c) { return {offset, uint8_t(c), no_column}; }
constexpr Term square(size_t offset, Column c) { return {offset, uint8_t(c), uint8_t(c)}; }
constexpr Term deviation(size_t u) { return plain(lanes_at(offsetof(bsd::MomentLanes, d), u), Column(c_dx + u)); }

using bsd::f_mass, bsd::f_N, bsd::f_x, bsd::f_xp, bsd::f_y, bsd::f_yp, bsd::f_t, bsd::f_Pc;
typedef bsd::MomentLanes ML;

// Every sum of a piece but the averaged fields' (read_block takes those).
constexpr Sweep all_sweeps[] = {
  rows(0, 2),
  rows(2, 6),
  with(Sweep{}, {deviation(0), deviation(1), deviation(2), deviation(3), deviation(4), deviation(5), square(offsetof(ML, PP), c_dP),
                 square(offsetof(ML, PxPx), c_dPx), square(offsetof(ML, PyPy), c_dPy)}),
  with(Sweep{}, {plain(offsetof(ML, P), c_dP), plain(offsetof(ML, Px), c_dPx), plain(offsetof(ML, Py), c_dPy), plain(offsetof(ML, Pz), c_dPz),
                 plain(lanes_at(offsetof(ML, S), 0), c_dSx), plain(lanes_at(offsetof(ML, S), 1), c_dSy), plain(lanes_at(offsetof(ML, S), 2), c_dSz)}),
};
// The sums x, y or t enter, after an update that moved nothing else.
constexpr Sweep moved_sweeps[] = {
  with(means_of({f_x, f_y, f_t}), {deviation(0), deviation(2), deviation(4)}),
  products_of({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 2}, {1, 4}}),
  products_of({{2, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 4}, {4, 4}, {4, 5}}),
};

// Asks for the records ahead of the pass, one record a step (four
// particles read, given their momenta or swept make a step), up to a limit
// that moves with the block being summed: memory is read all the time,
// never too far ahead for the caches.
struct Ahead {
  const char *at = nullptr, *limit = nullptr, *end = nullptr;
  void step()
  {
    if (at >= limit)
      return;
    for (size_t line = 0; line < sizeof(Particle); line += 64)
      __builtin_prefetch(at + line);
    at += sizeof(Particle);
  }
  void up_to(const void *l) { limit = std::min(static_cast<const char *>(l), end); }
};

// The column an averaged field is stored in.
constexpr uint8_t column_of(size_t field) { return field == f_mass ? uint8_t(c_mass) : field == f_N ? uint8_t(c_N) : uint8_t(field - f_x + c_x); }

// The sums of sweep S over the groups of the block, in lanes 4h to 4h + 3.
template <Sweep S>
inline void sweep(const Block &c, size_t groups, size_t h, ML &sums, Ahead &ahead)
{
  constexpr size_t F = S.fields, T = S.terms;
  Quad s[F ? F : 1], e[F ? F : 1], acc[T ? T : 1];
#pragma GCC unroll 16
  for (size_t f = 0; f < F; ++f) {
    s[f] = sums_part(sums.mean.sum[S.field[f]], h);
    e[f] = sums_part(sums.mean.correction[S.field[f]], h);
  }
#pragma GCC unroll 16
  for (size_t i = 0; i < T; ++i)
    acc[i] = load_part(reinterpret_cast<const double *>(reinterpret_cast<const char *>(&sums) + S.term[i].sum), h);
  for (size_t g = 0; g < groups; ++g) {
    ahead.step();
    const size_t k = g * lane_count + h * 4;
    if constexpr (F > 0) {
      // The averaged fields are stored as read: where a lane is not
      // chosen its sums are kept as they are.
      if (c.all[g]) {
#pragma GCC unroll 16
        for (size_t f = 0; f < F; ++f)
          kahan_add(s[f], e[f], load4(c.col[column_of(S.field[f])] + k), AllLanes{});
      } else {
        const QuadMask on = c.on[2 * g + h];
#pragma GCC unroll 16
        for (size_t f = 0; f < F; ++f)
          kahan_add(s[f], e[f], load4(c.col[column_of(S.field[f])] + k), on);
      }
    }
#pragma GCC unroll 16
    for (size_t i = 0; i < T; ++i) {
      const Quad a = load4(c.col[S.term[i].a] + k);
      if (S.term[i].b == no_column)
        acc[i] += a;
      else if (S.term[i].b == S.term[i].a)
        acc[i] += a * a;
      else
        acc[i] += a * load4(c.col[S.term[i].b] + k);
    }
  }
#pragma GCC unroll 16
  for (size_t f = 0; f < F; ++f) {
    set_sums_part(sums.mean.sum[S.field[f]], h, s[f]);
    set_sums_part(sums.mean.correction[S.field[f]], h, e[f]);
  }
#pragma GCC unroll 16
  for (size_t i = 0; i < T; ++i)
    __builtin_memcpy(reinterpret_cast<char *>(&sums) + S.term[i].sum + h * sizeof(Quad), &acc[i], sizeof(Quad));
}

template <const auto &Sweeps, size_t... I>
inline void sweeps(const Block &c, size_t groups, ML &sums, Ahead &ahead, std::index_sequence<I...>)
{
  for (size_t h = 0; h < 2; ++h)
    (sweep<Sweeps[I]>(c, groups, h, sums, ahead), ...);
}

// Every sweep of the list over the block.
template <const auto &Sweeps>
inline void sweep_block(const Block &c, size_t groups, ML &sums, Ahead &ahead)
{
  sweeps<Sweeps>(c, groups, sums, ahead, std::make_index_sequence<std::size(Sweeps)>{});
}

// E, Px, Py, Pz of the four particles at entry k of the piece, from the
// cache when it holds them for these very values; kept in it unless the
// cache is not to keep them.
inline void quad_momenta(StretchMomenta &c, size_t k, Quad mass, Quad Pc, Quad xp, Quad yp, Quad &E, Quad &Px, Quad &Py, Quad &Pz)
{
  if (c.keep && k < c.known) {
    const QuadMask same_E = (bit_cast_lanes<QuadMask>(mass) ^ bit_cast_lanes<QuadMask>(load4(c.from_mass + k))) |
                            (bit_cast_lanes<QuadMask>(Pc) ^ bit_cast_lanes<QuadMask>(load4(c.from_Pc + k)));
    const QuadMask same = same_E | (bit_cast_lanes<QuadMask>(xp) ^ bit_cast_lanes<QuadMask>(load4(c.from_xp + k))) |
                          (bit_cast_lanes<QuadMask>(yp) ^ bit_cast_lanes<QuadMask>(load4(c.from_yp + k)));
    const __m256i w = bit_cast_lanes<__m256i>(same), we = bit_cast_lanes<__m256i>(same_E);
    if (_mm256_testz_si256(w, w)) {
      E = load4(c.E + k);
      Px = load4(c.Px + k);
      Py = load4(c.Py + k);
      Pz = load4(c.Pz + k);
      return;
    }
    if (_mm256_testz_si256(we, we)) {
      // Only the slopes changed (a magnet that keeps Pc): the energies of
      // the same masses and momenta are kept, their square roots not taken
      // again.
      Quad unused;
      momenta(mass, Pc, xp, yp, unused, Px, Py, Pz);
      E = load4(c.E + k);
      store4(c.Px + k, Px);
      store4(c.Py + k, Py);
      store4(c.Pz + k, Pz);
      store4(c.from_xp + k, xp);
      store4(c.from_yp + k, yp);
      return;
    }
  }
  momenta(mass, Pc, xp, yp, E, Px, Py, Pz);
  if (!c.keep)
    return;
  store4(c.E + k, E);
  store4(c.Px + k, Px);
  store4(c.Py + k, Py);
  store4(c.Pz + k, Pz);
  store4(c.from_mass + k, mass);
  store4(c.from_Pc + k, Pc);
  store4(c.from_xp + k, xp);
  store4(c.from_yp + k, yp);
  if (k + 4 > c.known)
    c.known = k + 4;
}

// The compensated sums of the averaged fields of the four particles at
// entry i of the block into lanes 4h to 4h + 3.
template <typename M>
inline void add_means(bsd::MeanLanes &m, size_t h, const Block &c, size_t i, const M &on)
{
  static constexpr size_t fields[] = {f_mass, f_N, f_x, f_xp, f_y, f_yp, f_t, f_Pc};
#pragma GCC unroll 8
  for (size_t f : fields) {
    Quad s = sums_part(m.sum[f], h), e = sums_part(m.correction[f], h);
    kahan_add(s, e, load4(c.col[column_of(f)] + i), on);
    set_sums_part(m.sum[f], h, s);
    set_sums_part(m.correction[f], h, e);
  }
}

// The windows of the order statistics as the pass takes them: per list,
// the lowest bound of its windows (first) and whether any key can reach it.
struct ListBounds {
  uint64_t first[bsd::extent_lists];
  bool active[bsd::extent_lists];
  explicit ListBounds(const bsd::WindowBounds &wb)
  {
    for (size_t l = 0; l < bsd::extent_lists; ++l) {
      first[l] = UINT64_MAX;
      active[l] = false;
    }
    for (size_t w = 0; w < wb.count; ++w)
      first[wb.list[w]] = std::min(first[wb.list[w]], wb.lo[w]);
    for (size_t l = 0; l < bsd::extent_lists; ++l)
      active[l] = first[l] <= uint64_t(INT64_MAX);
  }
};

// For each mask of four lanes, the 32-bit elements that move the chosen
// 64-bit lanes to the front, in order.
struct CompressTable {
  alignas(32) int32_t index[16][8] = {};
  constexpr CompressTable()
  {
    for (unsigned m = 0; m < 16; ++m)
      for (unsigned lane = 0, k = 0; lane < 4; ++lane)
        if (m >> lane & 1) {
          index[m][2 * k] = int32_t(2 * lane);
          index[m][2 * k + 1] = int32_t(2 * lane + 1);
          ++k;
        }
  }
};
constexpr CompressTable compress_table;

// The records p[0, live) of a block (k0: its place in the piece) into the
// columns and, when tails are given, the chosen keys at or above the first
// bound of their list behind those of the blocks before. Returns how many
// were chosen. The energies and momenta are taken in a loop of their own:
// their square roots and division are long chains, which the loop over
// the records would wait for; the compensated sums of the averaged fields,
// chains as well, go with them. Plain: the common case, told apart so that
// its loop tests nothing per record: every group whole, no chosen mask
// (the good particles), tails given and every list reachable.
// With tails, most keeps the largest chosen key of each list, lane by lane.
template <bool PositionsOnly, bool Plain>
inline size_t read_block(const Particle *p, size_t live, const unsigned char *chosen, const bsd::SBasedReference &r, StretchMomenta &cache, size_t k0,
                         Block &c, ML &sums, const ListBounds &lb, Tails *tails, __m256i (&most)[bsd::extent_lists], Ahead &ahead)
{
  // Keys and bounds are below 2^63: signed comparisons order them. A key
  // is kept when it is above first - 1.
  alignas(32) long long below_first[bsd::extent_lists][4];
  for (size_t l = 0; l < bsd::extent_lists; ++l)
    for (size_t i = 0; i < 4; ++i)
      below_first[l][i] = lb.active[l] ? (long long)lb.first[l] - 1 : 0;
  alignas(32) static const double nothing[sizeof(Particle) / sizeof(double)] = {};
  const QuadMask magnitude = QuadMask{} + 0x7fffffffffffffffLL;
  const size_t groups = (live + lane_count - 1) / lane_count;
  // The tails' counts in registers: the keys stored behind them could be
  // taken for them otherwise.
  size_t kept_count[bsd::extent_lists] = {};
  if (tails)
    std::copy_n(tails->n, bsd::extent_lists, kept_count);
  size_t count = 0;
  for (size_t g = 0; g < groups; ++g) {
    unsigned on_bits = 0;
    for (size_t h = 0; h < 2; ++h) {
      ahead.step();
      const size_t i = g * lane_count + 4 * h;
      // Records past the block read as zeros: never good, never chosen.
      const double *row[4];
      for (size_t l = 0; l < 4; ++l)
        row[l] = Plain || i + l < live ? reinterpret_cast<const double *>(p + i + l) : nothing;
      Quad N, x, xp, y, yp, t, Pc, S_lost, lifetime, ids;
      word_pair(row, 2, N, x);
      word_pair(row, 4, xp, y);
      word_pair(row, 6, yp, t);
      word_pair(row, 8, Pc, S_lost);
      word_pair(row, 10, lifetime, ids);
      QuadMask on;
      if (!Plain && chosen) {
        for (size_t l = 0; l < 4; ++l)
          on[l] = i + l < live && chosen[i + l] ? -1 : 0;
      } else
        on = (S_lost != S_lost) & (lifetime > Quad{});
      c.on[2 * g + h] = on;
      on_bits |= bits_of(on) << (4 * h);
      const auto deviation = [&](Column col, Quad v, double ref) { store4(c.col[col] + i, zero_unless(v - ref, on)); };
      // A field as read (raw) and its deviation (dev).
      const auto field = [&](Column raw, Column dev, Quad v, double ref) {
        store4(c.col[raw] + i, v);
        deviation(dev, v, ref);
      };
      field(c_x, c_dx, x, r.x);
      field(c_xp, c_dxp, xp, r.xp);
      field(c_y, c_dy, y, r.y);
      field(c_yp, c_dyp, yp, r.yp);
      field(c_t, c_dt, t, r.t);
      if constexpr (PositionsOnly)
        deviation(c_dE, load4(cache.E + k0 + i), r.E);
      else {
        Quad mass, Q, Sx, Sy, Sz, amm;
        word_pair(row, 0, mass, Q);
        word_pair(row, 12, Sx, Sy);
        word_pair(row, 14, Sz, amm);
        store4(c.col[c_mass] + i, mass);
        store4(c.col[c_N] + i, N);
        field(c_Pc, c_dP, Pc, r.Pc);
        deviation(c_dSx, Sx, r.Sx);
        deviation(c_dSy, Sy, r.Sy);
        deviation(c_dSz, Sz, r.Sz);
      }
      // The order keys, as extent_keys takes them.
      const QuadMask kx = bit_cast_lanes<QuadMask>(x) & magnitude, ky = bit_cast_lanes<QuadMask>(y) & magnitude;
      const Quad ax = bit_cast_lanes<Quad>(kx), ay = bit_cast_lanes<Quad>(ky);
      const QuadMask key[bsd::extent_lists] = {bit_cast_lanes<QuadMask>(ax * ax + ay * ay) & magnitude, kx, ky};
      if (Plain || tails)
        for (size_t l = 0; l < bsd::extent_lists; ++l) {
          // Keys are below 2^63, and those of lanes not chosen 0.
          const __m256i k = bit_cast_lanes<__m256i>(key[l] & on);
          most[l] = _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(most[l]), _mm256_castsi256_pd(k), _mm256_castsi256_pd(_mm256_cmpgt_epi64(k, most[l]))));
        }
      for (size_t l = 0; l < bsd::extent_lists; ++l)
        if (Plain || (tails && lb.active[l])) {
          // The kept keys moved to the front and stored whole: the list
          // has room for four more.
          const __m256i k = bit_cast_lanes<__m256i>(key[l]);
          const __m256i above = _mm256_cmpgt_epi64(k, _mm256_load_si256(reinterpret_cast<const __m256i *>(below_first[l])));
          const unsigned kept = bits_of(bit_cast_lanes<QuadMask>(above & bit_cast_lanes<__m256i>(on)));
          const __m256i packed = _mm256_permutevar8x32_epi32(k, _mm256_load_si256(reinterpret_cast<const __m256i *>(compress_table.index[kept])));
          _mm256_storeu_si256(reinterpret_cast<__m256i *>(tails->key[l] + kept_count[l]), packed);
          kept_count[l] += count_of(kept);
        }
    }
    c.all[g] = on_bits == 0xff;
    count += count_of(on_bits);
  }
  if (tails)
    std::copy_n(kept_count, bsd::extent_lists, tails->n);
  if constexpr (!PositionsOnly)
    for (size_t g = 0; g < groups; ++g)
      for (size_t h = 0; h < 2; ++h) {
        ahead.step();
        const size_t i = g * lane_count + 4 * h;
        const QuadMask on = c.on[2 * g + h];
        Quad E, Px, Py, Pz;
        quad_momenta(cache, k0 + i, load4(c.col[c_mass] + i), load4(c.col[c_Pc] + i), load4(c.col[c_xp] + i), load4(c.col[c_yp] + i), E, Px, Py, Pz);
        store4(c.col[c_dE] + i, zero_unless(E - r.E, on));
        store4(c.col[c_dPx] + i, zero_unless(Px - r.Px, on));
        store4(c.col[c_dPy] + i, zero_unless(Py - r.Py, on));
        store4(c.col[c_dPz] + i, zero_unless(Pz - r.Pz, on));
        // The compensated sums of the averaged fields: a chain of four
        // additions per particle each, which here, where the divider sets
        // the pace, costs no time of its own.
        if (bits_of(on) == 0xf)
          add_means(sums.mean, h, c, i, AllLanes{});
        else
          add_means(sums.mean, h, c, i, on);
      }
  return count;
}

// Keys k[0, n) of a tail, four at a time (keys are below 2^63: signed
// comparisons order them): f(i) for each four from i on, then g(i) for
// each key of the last, partial four.
template <typename Four, typename One>
inline void for_fours(size_t n, Four f, One g)
{
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    f(i);
  for (; i < n; ++i)
    g(i);
}

inline __m256i broadcast_key(uint64_t k) { return _mm256_set1_epi64x((long long)k); }
inline __m256i load_keys(const uint64_t *k) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(k)); }
// The four 64-bit lanes of v.
inline std::array<uint64_t, 4> lanes_of(__m256i v)
{
  alignas(32) std::array<uint64_t, 4> a;
  _mm256_store_si256(reinterpret_cast<__m256i *>(a.data()), v);
  return a;
}
// The four 64-bit counts of c added up.
inline uint64_t total_of(__m256i c)
{
  const std::array<uint64_t, 4> v = lanes_of(c);
  return v[0] + v[1] + v[2] + v[3];
}

// The piece's tally from its tails: count chosen particles in all.
inline void tally_tails(const Tails &tails, size_t count, const bsd::WindowBounds &wb, bsd::WindowTally &t)
{
  for (size_t w = 0; w < wb.count; ++w) {
    const size_t l = wb.list[w];
    const uint64_t lo = wb.lo[w], hi = wb.hi[w], *k = tails.key[l];
    const size_t n = tails.n[l];
    uint64_t below = count - n;  // under the first bound of the list
    if (lo > uint64_t(INT64_MAX)) {
      // Above every key: all of them are below it.
      t.below[w] += count;
      continue;
    }
    // Counts in lanes: each comparison that holds subtracts -1.
    __m256i lanes_below = _mm256_setzero_si256();
    const __m256i lo4 = broadcast_key(lo), hi4 = broadcast_key(std::min(hi, uint64_t(INT64_MAX)));
    if (lo == hi) {
      __m256i lanes_at = _mm256_setzero_si256();
      uint64_t at = 0;
      for_fours(
          n,
          [&](size_t i) {
            const __m256i v = load_keys(k + i);
            lanes_below = _mm256_sub_epi64(lanes_below, _mm256_cmpgt_epi64(lo4, v));
            lanes_at = _mm256_sub_epi64(lanes_at, _mm256_cmpeq_epi64(lo4, v));
          },
          [&](size_t i) {
            below += k[i] < lo;
            at += k[i] == lo;
          });
      t.at_lo[w] += at + total_of(lanes_at);
    } else {
      // The keys inside the window moved to the front and stored whole:
      // the list has room for four more.
      bsd::KeyList &list = t.inside[w];
      uint64_t *out = list.keys.get();
      size_t size = list.size;
      const uint64_t span = hi - lo;
      for_fours(
          n,
          [&](size_t i) {
            const __m256i v = load_keys(k + i), under = _mm256_cmpgt_epi64(lo4, v);
            lanes_below = _mm256_sub_epi64(lanes_below, under);
            const unsigned inside = 0xfu & ~unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(under, _mm256_cmpgt_epi64(v, hi4)))));
            const __m256i packed = _mm256_permutevar8x32_epi32(v, _mm256_load_si256(reinterpret_cast<const __m256i *>(compress_table.index[inside])));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + size), packed);
            size += count_of(inside);
          },
          [&](size_t i) {
            below += k[i] < lo;
            out[size] = k[i];
            size += k[i] - lo <= span;
          });
      list.size = size;
    }
    t.below[w] += below + total_of(lanes_below);
  }
}

template <bool PositionsOnly>
size_t moments_blocks(const Particle *p, size_t m, const unsigned char *chosen, const bsd::SBasedReference &r, ML &sums, StretchMomenta &cache,
                      const bsd::WindowBounds *wb, bsd::WindowTally *t, size_t ahead)
{
  const bool tally = wb && t && !t->overflow;
  Block c;
  Tails tails;
  // The largest chosen keys, lane by lane.
  __m256i most[bsd::extent_lists] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  const ListBounds lb = tally ? ListBounds(*wb) : ListBounds(bsd::WindowBounds{});
  const bool plain = !chosen && tally && std::all_of(lb.active, lb.active + bsd::extent_lists, [](bool a) { return a; });
  // The records of the piece and the ahead after it are asked for one
  // block ahead of the one summed (the first block, the caller's pass asked
  // for before).
  Ahead next;
  next.at = reinterpret_cast<const char *>(p + std::min(block, m + ahead));
  next.end = reinterpret_cast<const char *>(p + m + ahead);
  size_t count = 0;
  for (size_t k0 = 0; k0 < m; k0 += block) {
    const size_t live = std::min(block, m - k0);
    next.up_to(p + std::min(k0 + 2 * block, m + ahead));
    if (plain && live % lane_count == 0)
      count += read_block<PositionsOnly, true>(p + k0, live, nullptr, r, cache, k0, c, sums, lb, &tails, most, next);
    else
      count += read_block<PositionsOnly, false>(p + k0, live, chosen ? chosen + k0 : nullptr, r, cache, k0, c, sums, lb, tally ? &tails : nullptr, most, next);
    const size_t groups = (live + lane_count - 1) / lane_count;
    if constexpr (PositionsOnly)
      sweep_block<moved_sweeps>(c, groups, sums, next);
    else
      sweep_block<all_sweeps>(c, groups, sums, next);
  }
  sums.mean.count += count;
  if (tally) {
    for (size_t w = 0; w < wb->count; ++w)
      t->inside[w].make_room(m);
    tally_tails(tails, count, *wb, *t);
    for (size_t l = 0; l < bsd::extent_lists; ++l)
      for (uint64_t k : lanes_of(most[l]))
        t->max_key[l] = std::max(t->max_key[l], k);
    for (size_t w = 0; w < wb->count; ++w)
      if (t->inside[w].size > t->cap[w])
        t->overflow = true;
  }
  return count;
}

}  // namespace

size_t add_moments_lanes(const Particle *p, size_t m, const unsigned char *chosen, const bunch_statistics_detail::SBasedReference &r,
                         bunch_statistics_detail::MomentLanes &sums, StretchMomenta &cache, const bunch_statistics_detail::WindowBounds *wb,
                         bunch_statistics_detail::WindowTally *t, bool positions_only, size_t ahead)
{
  return positions_only ? moments_blocks<true>(p, m, chosen, r, sums, cache, wb, t, ahead) : moments_blocks<false>(p, m, chosen, r, sums, cache, wb, t, ahead);
}

}  // namespace moment_kernels_avx2
#endif
