// The element's side of the block road: the default block step.
#include "path_crossing.hh"
#include "vireloc/elements/ApertureWalls.hh"
#include "vireloc/elements/BlockScratch.hh"
#include "vireloc/elements/BlockStep.hh"
#include "vireloc/elements/aperture_crossing.hh"
#include "vireloc/elements/Element.hh"

// Moves the block's particles one by one from boundary step.from to step.to, skipping those
// already lost. With walls to meet on the way, path_crossing::track() takes the place of the bare
// track0().
void Element::step_block(Particle *p, size_t m, const BlockStep &step, size_t thread, BlockScratch &w) const
{
  const ApertureWalls walls(aperture, false);
  if (walls.active()) {
    const bool own_by_track0 = path_crossing::own_walls_met_by_track0(*this);
    for (size_t j = 0; j < m; ++j)
      if (p[j].is_valid())
        path_crossing::track(*this, own_by_track0, p[j], step.from, step.to, step.N, thread, walls);
  } else {
    for (size_t j = 0; j < m; ++j)
      if (p[j].is_valid())
        track0(p[j], step.from, step.to, step.N, thread);
  }
  // The momenta may have changed, and Drift::step_block() would otherwise reuse the rates kept in
  // the scratch.
  w.rates_known = false;
  block_exit_aperture(p, m, step);
}

void Element::block_exit_aperture(Particle *p, size_t m, const BlockStep &step) const
{
  if (!aperture.is_active())
    return;
  const aperture_crossing::InsideTest inside(aperture);
  // Particles already lost are passed over, which keeps the S_lost they have.
  for (size_t j = 0; j < m; ++j)
    if (p[j].is_valid() && !inside(p[j].x, p[j].y))
      p[j].S_lost = step.S_exit;
}
