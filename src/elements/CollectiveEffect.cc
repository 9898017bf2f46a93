/*
 * Spreads the force calculation for one bunch over a whole beam, and offers short forms for a
 * single bunch that return the force matrix and the created particles as a pair. Both routes end
 * in the bunch overloads that take a selector, which do the actual work.
 */
#include "vireloc/elements/CollectiveEffect.hh"

#include <stdexcept>

#include "vireloc/elements/Element.hh"

namespace {

// One force matrix and one bunch of created particles per bunch, in order.
template <typename Train, typename Each>
Train bunch_by_bunch(std::valarray<MatrixNd> &forces, const Train &beam, Each each)
{
  Train created;
  created.resize(beam.size());
  // Slot i of `forces` and of `created` belongs to bunch i; an effect that leaves its matrix alone
  // leaves it 0 by 0.
  forces.resize(beam.size());
  for (auto &f : forces)
    f.resize(0, 0);
  for (size_t i = 0; i < beam.size(); ++i)
    created[i] = each(forces[i], beam[i]);
  return created;
}

}  // namespace

Beam CollectiveEffect::compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm, double dS_mm,
                                     const ParticleSelector &selector)
{
  return bunch_by_bunch(forces, beam, [&](MatrixNd &f, const Bunch6d &b) {
    return compute_force(f, b, S_mm, dS_mm, selector);
  });
}

BeamT CollectiveEffect::compute_force(std::valarray<MatrixNd> &forces, const BeamT &beam, double dt_mm,
                                      const ParticleSelector &selector)
{
  return bunch_by_bunch(forces, beam, [&](MatrixNd &f, const Bunch6dT &b) { return compute_force(f, b, dt_mm, selector); });
}

std::pair<MatrixNd, Bunch6d> CollectiveEffect::compute_force(const Bunch6d &bunch, double S_mm, double dS_mm)
{
  MatrixNd force;
  // A default selector stands in for the one this short form does not take.
  const ParticleSelector selector;
  Bunch6d created = compute_force(force, bunch, S_mm, dS_mm, selector);
  return {std::move(force), std::move(created)};
}

std::pair<MatrixNd, Bunch6dT> CollectiveEffect::compute_force(const Bunch6dT &bunch, double dt_mm)
{
  MatrixNd force;
  const ParticleSelector selector;
  Bunch6dT created = compute_force(force, bunch, dt_mm, selector);
  return {std::move(force), std::move(created)};
}

std::shared_ptr<Element> CollectiveEffect::get_element() const
{
  // The owner link is weak because the element owns the effect: a shared link back would keep both
  // alive for good.
  auto element = owner.lock();
  if (!element)
    throw std::logic_error("the element associated with this collective effect no longer exists");
  return element;
}
