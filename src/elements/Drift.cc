// The block step of a drift without fields: the particles'
// energies and drift rates kept in the block's scratch, so that drifts in a
// row find them there.
#include "vireloc/elements/Drift.hh"

#include <typeinfo>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/elements/BlockScratch.hh"

bool Drift::steps_blocks() const { return field_steps_blocks(typeid(Drift)); }

void Drift::step_block(Particle *p, size_t m, const BlockStep &step, size_t thread, BlockScratch &w) const
{
  // Through fields the particles go one at a time.
  if (!is_field_free()) {
    GenericField::step_block(p, m, step, thread, w);
    return;
  }
  if (!w.have_E)
    for (size_t j = 0; j < m; ++j)
      w.E[j] = norm3(p[j].mass, p[j].Pc, 0.0);
  w.have_E = true;
  track_drifts(p, m, w.E, w.rates, w.rates_known, step.from, step.to, step.N);
  w.rates_known = true;
}
