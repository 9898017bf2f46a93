/*
 * Forwards the visit of a specific element class to the visit for a plain Element. The cast
 * selects that overload; without it the method would call itself. Where a VIRELOC_HAS_ macro is 0
 * the body is empty and the visit does nothing.
 */
#include "vireloc/elements/ConstVisitor.hh"

#include "visited_classes.hh"

void ConstVisitor::visit(const Volume *e)
{
#if VIRELOC_HAS_VOLUME
  visit(static_cast<const Element *>(e));
#endif
}

void ConstVisitor::visit(const SBend *e)
{
#if VIRELOC_HAS_SBEND
  visit(static_cast<const Element *>(e));
#endif
}

void ConstVisitor::visit(const Screen *e) { visit(static_cast<const Element *>(e)); }

void ConstVisitor::visit(const Sextupole *e)
{
#if VIRELOC_HAS_SEXTUPOLE
  visit(static_cast<const Element *>(e));
#endif
}

void ConstVisitor::visit(const Multipole *e)
{
#if VIRELOC_HAS_MULTIPOLE
  visit(static_cast<const Element *>(e));
#endif
}

void ConstVisitor::visit(const Quadrupole *e)
{
#if VIRELOC_HAS_QUADRUPOLE
  visit(static_cast<const Element *>(e));
#endif
}

void ConstVisitor::visit(const TimeDependent_Field *e) { visit(static_cast<const Element *>(e)); }
