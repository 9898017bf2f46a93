// One pass of many one-dimensional FFTW transforms along one axis of a mesh,
// cut into batches that the mesh alone fixes, so that the batches can run on
// any number of threads with the same bits.
//
// The lines are given as outer items (planes, or columns) of inner lines
// each. Batch b holds the outer items [b per, min((b + 1) per, count)). All
// full batches run one plan, made at batch 0, at their own offsets (FFTW's
// new-array execution); per is chosen so that these offsets are whole
// multiples of 64 bytes, hence of the same alignment as the planning arrays.
// A shorter last batch has a plan of its own, made at its place. Which lines
// one plan transforms together, and so the code and the rounding of every
// line, never depend on the thread count. The plans are single-threaded and
// estimated; they run on any arrays of the planning arrays' layout whose
// starts have the same alignment (storage from fftw_malloc).
#ifndef VIRELOC_SPACECHARGE_BATCHEDLINES_HH
#define VIRELOC_SPACECHARGE_BATCHEDLINES_HH

#ifndef SWIG
#include <fftw3.h>

#include <cstddef>

class FFTWPlanSet;

class BatchedLines {
public:
  // even: the real transform of a sequence even about its first and last
  // points (FFTW's REDFT00), n points standing for a period of 2 (n - 1).
  enum class Kind { forward, backward, r2c, c2r, even };
  // Lengths and strides in elements of the input and output arrays (double
  // for the real side of r2c and c2r and for even, complex otherwise).
  struct Axis {
    int n, is, os;
  };
  struct Shape {
    Axis line;   // the transform
    Axis outer;  // the items that are cut into batches
    Axis inner;  // lines per item (n = 1 for one)
  };

  // Which arrays move from batch to batch: both (one mesh in and out), only
  // one, the other being a scratch array of one batch that every batch uses
  // from its start, or neither (scratch arrays on both sides).
  enum class Moving { both, output, input, neither };

  BatchedLines() = default;
  // Plans on the arrays in and out (in == out: in place); per outer items
  // per batch, which must keep the moving batch offsets multiples of 64
  // bytes (std::invalid_argument otherwise). Without a plan,
  // std::runtime_error.
  BatchedLines(FFTWPlanSet &plans, Kind kind, const Shape &shape, size_t per, void *in, void *out, unsigned flags, Moving moving = Moving::both);

  // The smallest count of outer items whose offsets are whole multiples of
  // 64 bytes on both sides.
  static size_t aligned_items(Kind kind, const Shape &shape);

  size_t batches() const { return count == 0 ? 0 : (count + per - 1) / per; }
  size_t first(size_t b) const { return b * per; }
  size_t end(size_t b) const { return (b + 1) * per < count ? (b + 1) * per : count; }
  // Batch b on arrays of the planning layout starting at in and out (a side
  // that does not move: the batch's scratch array itself).
  void run(size_t b, void *in, void *out) const;

private:
  Kind kind = Kind::forward;
  fftw_plan full = nullptr, tail = nullptr;
  size_t count = 0, per = 1;
  size_t in_step = 0, out_step = 0;  // bytes from one batch to the next
};
#endif

#endif
