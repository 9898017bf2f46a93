// The steps of make_bunch, each working on the generator's own copy of the
// description. The result matrix has N rows and the columns
// X Px Y Py Z Pz mass Q N t; U is the N x 7 matrix of numbers in [0, 1)
// whose columns drive, in order: X, Y, Z or t, Px, Py, the kinetic-energy
// offset, the transverse factor of the photo-emission.
#ifndef VIRELOC_BUNCH_BUNCH_GENERATOR_HH
#define VIRELOC_BUNCH_BUNCH_GENERATOR_HH

#ifndef SWIG
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <valarray>
#include <vector>

#include "vireloc/bunch/Bunch6dT_Generator.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace bunch_generator_detail {
inline constexpr size_t table_points = 1001;
inline constexpr double sqrt3 = 1.7320508075688772;
inline constexpr double sqrt5 = 2.23606797749979;
inline constexpr double two_pi = 6.283185307179586;

// Comparisons rather than negations, so a width that is not a number is
// never taken as given.
inline bool positive(double v) { return v > 0.0; }
// A value that is not a number counts as zero.
inline bool nonzero(double v) { return v > 0.0 || v < 0.0; }
// x, or 0 when rounding made it negative; a NaN stays NaN (std::max would
// hide it).
inline double nonnegative(double x) { return x < 0.0 ? 0.0 : x; }
// Prints message on the error stream; false.
bool fail(const char *message);
// A uniform width: the rms wins when given, else it follows from the
// length; length = factor * rms.
void complete_uniform(double &rms, double &length, double factor);
// The radial plateau is one distribution for both planes: its flat-top
// length and rise come from the plane that names it (x when from_x), which
// must give one of them, and are copied to the other plane.
bool share_radial_plateau(bool from_x, double &lx, double &rx, double &ly, double &ry, const char *x_missing, const char *y_missing);

// f(i) for every particle i < N, in contiguous chunks on the thread pool.
template <typename F>
void for_particles(size_t N, F f)
{
  parallel_for(VRL::number_of_threads, size_t(0), N, [&f](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      f(i);
  });
}

// A one-dimensional distribution to draw from: a table sampled through its
// inverse cumulative distribution, or the plateau, whose cumulative
// distribution has a closed form and is inverted exactly (a table cannot
// resolve edges much sharper than its spacing).
struct Distribution {
  MatrixNd table;
  bool plateau = false, half = false;
  double length = 0.0, rise = 0.0;
  Distribution() = default;
  Distribution(MatrixNd t) : table(std::move(t)) {}
};
// The samples of the distribution over column k of U, one per row,
// unwrapped.
std::valarray<double> sample_column(const Distribution &d, const MatrixNd &U, size_t k);
// The samples of the density 1 on [0, 1] over column k of U, kept inside
// [0, 1] against the rounding of the interpolation (they feed square roots,
// cube roots and arc cosines).
std::valarray<double> unit_samples(const MatrixNd &U, size_t k);
// The radii rho of the radial distributions over column k of U (false for
// any other name), for the rms width sig (cut and shape p of the Gaussian) or
// the flat-top radius L and rise r of the plateau:
// - "radial-uniform": the disc of radius 2 sig;
// - "radial-gaussian": the round generalised Gaussian of shape p, cut at
//   cut sig in radius; for p = 2 x and y are Gaussian of rms sig;
// - "radial-parabola": x and y parabolic of rms sig (the radius density is
//   r sqrt(1 - r^2 / (5 sig^2)) up to sqrt(5) sig);
// - "radial-plateau": the half plateau table of the flat top 1 and rise
//   r / L in (rho / L)^2.
bool radial_radii(const std::string &name, double sig, double cut, double p, double L, double r, const MatrixNd &U, size_t k, std::valarray<double> &rho);
// The plateau 1 / (1 + exp(2 (2|x| - L) / r)) of flat-top width L (full
// width at half height) and rise r on [-2L, 2L] (half: on [0, 2L] only).
// Without rise the edges are hard: the density is 1 on [-L/2, L/2].
Distribution plateau_distribution(double L, double r, bool half);
// The plateau's cumulative weight G(x) = integral of the density from 0 to
// x (0 <= x <= 2L) and the x in [0, 2L] where it reaches g.
double plateau_weight(double L, double r, double x);
double plateau_abscissa(double L, double r, double g);
}  // namespace bunch_generator_detail

// The canonical distribution name of a lower-case text; unknown texts
// (the empty one included) give "gaussian".
std::string normalize_distribution_name(const std::string &name);

// Checks and completes the spatial description and the species of G: the
// first failing check is reported on VRL::error() and gives false.
bool check_generator_parameters(Bunch6dT_Generator &G, size_t N);

// Fills columns 0, 2, 4 and 9 of R from U.
void make_spatial_distribution(Bunch6dT_Generator &G, MatrixNd &R, const MatrixNd &U);

// Sample standard deviation (divisor n - 1) of column c; 0 below two rows.
double column_std(const MatrixNd &M, size_t c);
// Mean of column c; M has at least one row.
double column_mean(const MatrixNd &M, size_t c);
// The same for several columns at once, out[k] for columns[k], in one pass
// over the rows per statistic rather than one per column; each value equals
// that of the single-column form.
void column_means(const MatrixNd &M, std::span<const size_t> columns, std::span<double> out);
void column_stds(const MatrixNd &M, std::span<const size_t> columns, std::span<double> out);

// Checks and completes the momentum description of G against the measured
// widths; false after reporting the first failing check.
bool check_momentum_parameters(Bunch6dT_Generator &G);

// Draws px, py (MeV/c) and dpz = Pz - p_ref of every particle; false after
// an error has been reported.
bool make_momentum_distribution(const Bunch6dT_Generator &G, const MatrixNd &U, std::vector<double> &px, std::vector<double> &py, std::vector<double> &dpz);

// dpz of every particle from a kinetic-energy offset drawn from table (MeV)
// over U column 5 and the particle's transverse momentum. false, after one
// message, when a particle's kinetic energy is negative or too small for its
// transverse momentum.
bool longitudinal_momentum_from_energy(const MatrixNd &U, size_t N, const Bunch6dT_Generator &G, const std::vector<double> &px, const std::vector<double> &py, std::vector<double> &dpz, const bunch_generator_detail::Distribution &table);

// Momenta, species columns, correlations, dispersion and offsets; false after
// an error has been reported.
bool assemble_bunch(Bunch6dT_Generator &G, MatrixNd &R, const std::vector<double> &px, const std::vector<double> &py, const std::vector<double> &dpz);
#endif

#endif
