/*
 * Draws random numbers from one shared engine, a variant whose active alternative is chosen by
 * name. Distributions are built anew in each call, so the engine holds the only state that carries
 * over, and reseeding it repeats a sequence of calls.
 */
#include "vireloc/runtime/rng.hh"

#include <cmath>
#include <cstring>
#include <ostream>

#include "vireloc/runtime/VRL.hh"

namespace {

// The order must match the alternatives of VRL::RandomEngine, since a name's position is the index
// that gets emplaced.
constexpr const char *engine_names[] = {"mt19937", "ranlux24_base", "ranlux48_base", "ranlux24", "ranlux48", "knuth_b"};

template <size_t I>
bool select_engine(const char *name)
{
  if constexpr (I < std::variant_size_v<VRL::RandomEngine>) {
    if (std::strcmp(name, engine_names[I]) == 0) {
      // The new engine starts from its default seed, so a seed has to be set after the choice, not
      // before.
      VRL::rng.emplace<I>();
      return true;
    }
    return select_engine<I + 1>(name);
  } else {
    return false;
  }
}

template <typename Distribution>
double draw(Distribution &dist)
{
  return std::visit([&](auto &engine) { return dist(engine); }, VRL::rng);
}

}  // namespace

void VRL::rng_set(const char *name)
{
  if (!name || !select_engine<0>(name))
    VRL::error() << "unknown random number generator '" << (name ? name : "") << "'\n";
}

void VRL::rng_set_seed(unsigned long seed)
{
  std::visit(
      [seed](auto &engine) {
        using E = std::decay_t<decltype(engine)>;
        engine.seed(typename E::result_type(seed));
      },
      rng);
}

const char *VRL::rng_get()
{
  const size_t i = rng.index();
  return i < std::size(engine_names) ? engine_names[i] : "unknown";
}

uint64_t VRL::rng_get_value()
{
  return std::visit([](auto &engine) { return uint64_t(engine()); }, rng);
}

double VRL::rng_uniform(double a, double b)
{
  // Returns without drawing, so the engine does not advance.
  if (a == b)
    return a;
  std::uniform_real_distribution<double> dist(a, b);
  return draw(dist);
}

double VRL::rng_gaussian(double sigma)
{
  if (sigma == 0)
    return 0;
  std::normal_distribution<double> dist(0, sigma);
  return draw(dist);
}

double VRL::rng_truncated_gaussian_by_rejection(double cut)
{
  std::uniform_real_distribution<double> proposal(-cut, cut), accept(0.0, 1.0);
  double g;
  // Proposes evenly on [-cut, cut] and keeps g with probability exp(-g*g/2). For cut = 0.1 that is
  // at least 0.995, so repeats are rare.
  do {
    g = draw(proposal);
  } while (draw(accept) > std::exp(-0.5 * g * g));
  return g;
}

double VRL::rng_gaussian(double sigma, double cut)
{
  // The cut is in units of sigma; the negated test makes NaN, like zero or a negative value, mean
  // no cut.
  if (!(cut > 0))
    return rng_gaussian(sigma);
  // Drawing from the full Gaussian would waste nearly every draw at a small cut: about 92% at cut
  // = 0.1.
  if (cut < small_gaussian_cut)
    return sigma * rng_truncated_gaussian_by_rejection(cut);
  std::normal_distribution<double> dist(0, 1);
  double g;
  do {
    g = draw(dist);
  } while (std::abs(g) > cut);
  return sigma * g;
}

double VRL::rng_exponential(double mean)
{
  // A zero mean would make the rate below infinite.
  if (mean == 0)
    return 0;
  std::exponential_distribution<double> dist(1.0 / mean);
  return draw(dist);
}
