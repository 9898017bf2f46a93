// Tabulated one-dimensional distributions and the uniform sources that feed
// them: inverse-transform sampling with pseudo-random (randu) or quasi-random
// (qrand) numbers.
//
// A table is an n x 2 MatrixNd: column 0 holds equally spaced abscissae in
// increasing order, column 1 the density at them, normalised so that its
// Simpson integral with unit step (the spacing taken as 1) is 1. Tables are
// thus normalised in their index, not in x; randPDF integrates in the same
// unit, so its cumulative distribution ends at 1. Symmetric tables span
// [-w, w], half-range tables ("h" forms) [0, w], for the same density.
// Every builder with n = 0 returns a 0 x 2 matrix.
//
// Nothing here keeps shared state except randu, which takes one value from
// the global engine VRL::rng and so belongs to the calling thread.
#ifndef VIRELOC_BUNCH_SAMPLING_HH
#define VIRELOC_BUNCH_SAMPLING_HH

#include <cstddef>
#include <string>

#include "vireloc/runtime/MatrixNd.hh"

#ifndef SWIG
#include <valarray>
#endif

// Gaussian of rms sigma, cut at sigma * cut.
MatrixNd gauss(double sigma, double cut, size_t n);
MatrixNd hgauss(double sigma, double cut, size_t n);
// exp(-(|x| / m)^p) with m = sigma sqrt(2): p = 2 is the Gaussian of rms sigma.
MatrixNd generalized_gauss(double sigma, double cut, double p, size_t n);
MatrixNd generalized_hgauss(double sigma, double cut, double p, size_t n);
// Flat on [-L, L] (on [0, L]).
MatrixNd uniform(double L, size_t n);
MatrixNd huniform(double L, size_t n);
// Flat top of full width L at half height, edges of rise parameter r; the
// table spans [-2L, 2L] (or [0, 2L]).
MatrixNd plateau(double L, double r, size_t n);
MatrixNd hplateau(double L, double r, size_t n);
// Parabolic density of rms sigma on [-a, a], a = sigma sqrt(5).
MatrixNd parabola(double sigma, size_t n);
MatrixNd hparabola(double sigma, size_t n);

#ifndef SWIG
// One sample of the table's distribution per row of U, from U(i, column)
// through the inverse cumulative distribution (a cubic spline). With wrap
// the column is shifted modulo 1 so that row 0 maps to the median: a
// quasi-random set stays evenly spread and its first point sits at the
// centre. A u beyond the last cumulative value gives NaN (no clamping).
// A table with fewer than two columns or fewer than three distinct
// cumulative values is reported and gives NaN samples; a column outside U is
// reported and gives no samples. The evaluation runs over the thread pool.
std::valarray<double> randPDF(const MatrixNd &table, const MatrixNd &U, size_t column, bool wrap);
#endif

// N x M uniform numbers in [0, 1), column by column, from a local mt19937
// seeded with one value of the global engine.
MatrixNd randu(size_t N = 1, size_t M = 1);
// Row i is point i of the D-dimensional quasi-random sequence "halton",
// "reversehalton", "niederreiter" or "sobol"; every call starts afresh. A
// dimension beyond the sequence's maximum, or a failed draw, is reported and
// gives an empty matrix.
MatrixNd qrand(size_t N = 1, size_t D = 1, const std::string &name = "halton");
// qrand mapped through a standard normal table cut at +-5.
MatrixNd qrandn(size_t N = 1, size_t D = 1, const std::string &name = "halton");

#endif
