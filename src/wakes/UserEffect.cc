/*
 * Lets a subclass define a collective force on a plain bunch, without handling particle selection
 * itself. The public compute_force overloads taking a selector go through adapt, which copies the
 * selected particles into a scratch bunch, calls the shorter overload meant for the subclass and
 * spreads the returned rows over the full force matrix. The scratch bunches belong to the object
 * and are refilled at each call.
 */
#include "vireloc/wakes/UserEffect.hh"

#include <ostream>
#include <stdexcept>

#include "vireloc/runtime/VRL.hh"

std::shared_ptr<UserEffect> (*UserEffect::copy_subclass)(const UserEffect &) = nullptr;

UserEffect::~UserEffect() = default;

std::shared_ptr<CollectiveEffect> UserEffect::clone() const
{
  // An unset copy_subclass and one that returns null end alike, in the exception, so a caller
  // never receives a null effect.
  std::shared_ptr<UserEffect> copy = copy_subclass ? copy_subclass(*this) : nullptr;
  if (!copy)
    throw std::logic_error("UserEffect() cannot be copied without the subclass that defines its force\n");
  return copy;
}

namespace {

// The s-based and time-based adapters: the selected particles into the
// scratch bunch, the hook, the rows back to their particles.
template <class BunchT, class TrainT, class Hook, class Place>
BunchT adapt(MatrixNd &force, const BunchT &bunch, const ParticleSelector &selector, TrainT &scratch, Place place,
             Hook hook)
{
  const auto &particles = bunch.get_particles();
  const size_t N = particles.size();
  // Zeros first: unselected particles keep them, and so does everyone if the returned matrix has
  // the wrong shape.
  force = MatrixNd(N, 3, 0.0);
  size_t selected = 0;
  // The selector is run again in the copy and in the scatter below, so it must give the same
  // answer each time for a particle; otherwise k would run past the counted rows.
  for (const auto &p : particles)
    if (selector(p))
      ++selected;

  scratch.clear();
  scratch.push_back(BunchT(1));
  BunchT &chosen = scratch.front();
  place(chosen, bunch);
  auto &into = chosen.get_particles();
  into.resize(selected);
  size_t k = 0;
  for (const auto &p : particles)
    if (selector(p))
      into[k++] = p;
  chosen.set_coasting(bunch.coasting());

  auto [F, created] = hook(static_cast<const BunchT &>(chosen));
  if (F.size1() == selected && F.size2() == 3) {
    // Rows of F follow the order of the copy: if particles 1 and 3 of five are selected, F rows 0
    // and 1 go to force rows 1 and 3.
    k = 0;
    for (size_t i = 0; i < N; ++i)
      if (selector(particles[i])) {
        for (size_t j = 0; j < 3; ++j)
          force(i, j) = F(k, j);
        ++k;
      }
  } else {
    VRL::error() << "in UserEffect() the returned force must be a 3-column matrix with as many rows as particles in "
                    "the bunch\n";
  }
  // Created particles are handed on even when the force was rejected.
  return created;
}

}  // namespace

Bunch6d UserEffect::compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double dS_mm,
                                  const ParticleSelector &selector)
{
  return adapt(
      force, bunch, selector, scratch_beam, [](Bunch6d &to, const Bunch6d &from) { to.S = from.S; },
      [&](const Bunch6d &b) { return compute_force(b, S_mm, dS_mm); });
}

Bunch6dT UserEffect::compute_force(MatrixNd &force, const Bunch6dT &bunch, double dt_mm,
                                   const ParticleSelector &selector)
{
  return adapt(
      force, bunch, selector, scratch_beamT, [](Bunch6dT &to, const Bunch6dT &from) { to.t = from.t; },
      [&](const Bunch6dT &b) { return compute_force(b, dt_mm); });
}

std::pair<MatrixNd, Bunch6d> UserEffect::compute_force(const Bunch6d &, double, double)
{
  // Reports rather than throws, so control goes back to adapt with an empty result.
  VRL::error() << "compute_force(Bunch6d, S_mm, dS_mm ) must be overridden in UserEffect subclass\n";
  return {MatrixNd(), Bunch6d()};
}

std::pair<MatrixNd, Bunch6dT> UserEffect::compute_force(const Bunch6dT &, double)
{
  VRL::error() << "compute_force(Bunch6dT, dt_mm ) must be overridden in UserEffect subclass\n";
  return {MatrixNd(), Bunch6dT()};
}
