/*
 * Forwards visits of concrete element classes to the Element overload, so a visitor overriding
 * only that one still receives them. The cast selects the overload; without it each method would
 * call itself without end.
 */
#include "vireloc/elements/Visitor.hh"

#include "visited_classes.hh"

void Visitor::visit(Volume *e)
{
#if VIRELOC_HAS_VOLUME
  visit(static_cast<Element *>(e));
#endif
}

void Visitor::visit(SBend *e)
{
#if VIRELOC_HAS_SBEND
  visit(static_cast<Element *>(e));
#endif
}

void Visitor::visit(Screen *e) { visit(static_cast<Element *>(e)); }

void Visitor::visit(Sextupole *e)
{
#if VIRELOC_HAS_SEXTUPOLE
  visit(static_cast<Element *>(e));
#endif
}

void Visitor::visit(Multipole *e)
{
#if VIRELOC_HAS_MULTIPOLE
  visit(static_cast<Element *>(e));
#endif
}

void Visitor::visit(Quadrupole *e)
{
#if VIRELOC_HAS_QUADRUPOLE
  visit(static_cast<Element *>(e));
#endif
}

void Visitor::visit(TimeDependent_Field *e) { visit(static_cast<Element *>(e)); }
