// The element's side of the block road: the default block step.
#include "vireloc/elements/BlockScratch.hh"
#include "vireloc/elements/BlockStep.hh"
#include "vireloc/elements/Element.hh"

void Element::step_block(Particle *p, size_t m, const BlockStep &step, size_t thread, BlockScratch &w) const
{
  for (size_t j = 0; j < m; ++j)
    if (p[j].is_valid())
      track0(p[j], step.from, step.to, step.N, thread);
  w.rates_known = false;
  block_exit_aperture(p, m, step);
}

void Element::block_exit_aperture(Particle *p, size_t m, const BlockStep &step) const
{
  if (!aperture.is_active())
    return;
  for (size_t j = 0; j < m; ++j)
    if (p[j].is_valid() && !aperture.is_point_inside(p[j].x, p[j].y))
      p[j].S_lost = step.S_exit;
}
