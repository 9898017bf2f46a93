/*
 * Splits a set of FFTW line transforms into batches that are executed one at a time. The
 * constructor plans one full-size batch and, if the count does not divide evenly, a shorter last
 * one; run then shifts the array addresses and applies the fitting plan. FFTW demands that a plan
 * run on other addresses finds the alignment it was made with, so batches must lie whole multiples
 * of 64 bytes apart.
 */
#include "vireloc/spacecharge/BatchedLines.hh"

#include <complex>
#include <stdexcept>
#include <string>

#include "vireloc/numtools/FFTWPlanSet.hh"

namespace {

constexpr size_t alignment = 64;

using K = BatchedLines::Kind;
// Strides count elements, and the element can differ by side: r2c reads doubles but writes complex
// numbers.
size_t in_bytes(K kind) { return kind == K::r2c || kind == K::even ? sizeof(double) : sizeof(fftw_complex); }
size_t out_bytes(K kind) { return kind == K::c2r || kind == K::even ? sizeof(double) : sizeof(fftw_complex); }

fftw_plan make_plan(BatchedLines::Kind kind, const BatchedLines::Shape &s, int items, char *in, char *out, unsigned flags)
{
  const fftw_iodim line{s.line.n, s.line.is, s.line.os};
  // The outer loop is cut to the batch's items, while the inner loop runs in full for each of
  // them.
  const fftw_iodim loops[2] = {{items, s.outer.is, s.outer.os}, {s.inner.n, s.inner.is, s.inner.os}};
  switch (kind) {
  case BatchedLines::Kind::r2c:
    return fftw_plan_guru_dft_r2c(1, &line, 2, loops, reinterpret_cast<double *>(in), reinterpret_cast<fftw_complex *>(out), flags);
  case BatchedLines::Kind::c2r:
    return fftw_plan_guru_dft_c2r(1, &line, 2, loops, reinterpret_cast<fftw_complex *>(in), reinterpret_cast<double *>(out), flags);
  case BatchedLines::Kind::even: {
    // This cosine transform takes data even about both ends; n counts the stored points, ends
    // included, and must be at least 2.
    const fftw_r2r_kind even = FFTW_REDFT00;
    return fftw_plan_guru_r2r(1, &line, 2, loops, reinterpret_cast<double *>(in), reinterpret_cast<double *>(out), &even, flags);
  }
  default:
    return fftw_plan_guru_dft(1, &line, 2, loops, reinterpret_cast<fftw_complex *>(in), reinterpret_cast<fftw_complex *>(out),
                              kind == BatchedLines::Kind::forward ? FFTW_FORWARD : FFTW_BACKWARD, flags);
  }
}

}  // namespace

// Finds the smallest batch whose step is a multiple of 64 bytes on both sides. For c2r with both
// outer strides 1, the items take 16 and 8 bytes, so p = 8. The search ends by p = 64, which
// satisfies any stride.
size_t BatchedLines::aligned_items(Kind kind, const Shape &shape)
{
  const size_t a = in_bytes(kind) * size_t(shape.outer.is), b = out_bytes(kind) * size_t(shape.outer.os);
  size_t p = 1;
  while ((p * a) % alignment != 0 || (p * b) % alignment != 0)
    ++p;
  return p;
}

// The arrays given here set the alignment that run relies on. Depending on the flags, planning may
// overwrite them, so they should be filled afterwards.
BatchedLines::BatchedLines(FFTWPlanSet &plans, Kind kind_, const Shape &shape, size_t per_, void *in, void *out, unsigned flags, Moving moving)
    : kind(kind_), count(size_t(shape.outer.n)), per(per_ < 1 ? 1 : per_)
{
  const bool in_moves = moving == Moving::both || moving == Moving::input, out_moves = moving == Moving::both || moving == Moving::output;
  // A side that does not move has step 0, so its batches all use the same place, as with a work
  // buffer.
  in_step = in_moves ? per * in_bytes(kind) * size_t(shape.outer.is) : 0;
  out_step = out_moves ? per * out_bytes(kind) * size_t(shape.outer.os) : 0;
  if (in_step % alignment != 0 || out_step % alignment != 0)
    throw std::invalid_argument("FFTW line batches: batches of " + std::to_string(per) + " items do not keep the arrays' alignment");
  char *i = static_cast<char *>(in), *o = static_cast<char *>(out);
  // Ten items in batches of 4 give whole = 2 and rest = 2; the tail is then planned two steps in,
  // where it will run.
  const size_t whole = count / per, rest = count % per;
  if (whole > 0)
    full = plans.add([&] { return make_plan(kind, shape, int(per), i, o, flags); });
  if (rest > 0)
    tail = plans.add([&] { return make_plan(kind, shape, int(rest), i + whole * in_step, o + whole * out_step, flags); });
  if ((whole > 0 && !full) || (rest > 0 && !tail))
    throw std::runtime_error("FFTW line batches: FFTW could not plan a batch of " + std::to_string(shape.line.n) + "-point transforms");
}

// Takes the start of the arrays, not of the batch, and adds the offset itself. b must be below the
// number of batches, the tail included.
void BatchedLines::run(size_t b, void *in, void *out) const
{
  // With 10 items in batches of 4, b = 1 ends at 8 and is full; b = 2 would end at 12 and takes
  // the tail.
  const fftw_plan p = (b + 1) * per <= count ? full : tail;
  char *i = static_cast<char *>(in) + b * in_step, *o = static_cast<char *>(out) + b * out_step;
  switch (kind) {
  case Kind::r2c:
    fftw_execute_dft_r2c(p, reinterpret_cast<double *>(i), reinterpret_cast<fftw_complex *>(o));
    break;
  case Kind::c2r:
    fftw_execute_dft_c2r(p, reinterpret_cast<fftw_complex *>(i), reinterpret_cast<double *>(o));
    break;
  case Kind::even:
    fftw_execute_r2r(p, reinterpret_cast<double *>(i), reinterpret_cast<double *>(o));
    break;
  default:
    fftw_execute_dft(p, reinterpret_cast<fftw_complex *>(i), reinterpret_cast<fftw_complex *>(o));
  }
}
