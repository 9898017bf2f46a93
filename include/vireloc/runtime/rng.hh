// The process-wide random engine VRL::rng and the draws made from it.
//
// Draws happen only on the thread that calls the library, never inside the
// chunks of a parallel loop: code that needs random numbers there takes one
// raw value with rng_get_value() and seeds generators of its own.
#ifndef VIRELOC_RUNTIME_RNG_HH
#define VIRELOC_RUNTIME_RNG_HH

#include <cstdint>

#ifndef SWIG
#include <random>
#include <variant>
#endif

namespace VRL {

#ifndef SWIG
using RandomEngine = std::variant<std::mt19937, std::ranlux24_base, std::ranlux48_base, std::ranlux24, std::ranlux48, std::knuth_b>;
extern RandomEngine rng;
#endif

// Select an engine by name ("mt19937", "ranlux24_base", "ranlux48_base",
// "ranlux24", "ranlux48", "knuth_b"), freshly default-seeded.
void rng_set(const char *name);
void rng_set_seed(unsigned long seed);
const char *rng_get();
uint64_t rng_get_value();

double rng_uniform(double a, double b);
double rng_gaussian(double sigma);
// Gaussian truncated at |g| <= cut (cut in units of sigma; cut <= 0:
// untruncated). From small_gaussian_cut up, normal draws are repeated until
// one lies within the cut, so the stream of draws is that of the plain
// redraw. A smaller cut would keep that loop busy for about 1.25 / cut draws
// per value (seconds at 1e-9), so below it the value comes from
// rng_truncated_gaussian_by_rejection instead: the same distribution, drawn in
// bounded expected time.
inline constexpr double small_gaussian_cut = 0.1;
double rng_gaussian(double sigma, double cut);
#ifndef SWIG
// A unit normal truncated at |g| <= cut, exactly, for a finite cut > 0: a
// uniform proposal on [-cut, cut) accepted with probability exp(-g^2 / 2),
// two uniform draws per attempt. At most 1 / exp(-cut^2 / 2) attempts on
// average for small cuts (below 1.006 under small_gaussian_cut), about
// 0.8 cut for large ones, which rng_gaussian therefore never hands it.
double rng_truncated_gaussian_by_rejection(double cut);
#endif
double rng_exponential(double mean);

}  // namespace VRL

#endif
