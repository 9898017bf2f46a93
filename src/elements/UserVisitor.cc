/*
 * Routes visits by raw pointer to the shared_ptr overload, the one a subclass overrides.
 * shared_from_this needs an element already owned by a shared_ptr.
 */
#include "vireloc/elements/UserVisitor.hh"

#include <ostream>

#include "vireloc/runtime/VRL.hh"
#include "visited_classes.hh"

void UserVisitor::visit(Element *element) { visit(element->shared_from_this()); }

void UserVisitor::visit(Lattice *lattice)
{
#if VIRELOC_HAS_LATTICE
  visit(static_cast<Element *>(lattice)->shared_from_this());
#endif
}

void UserVisitor::visit(std::shared_ptr<Element> element)
{
  VRL::error() << "UserVisitor::visit(Element ) must be overridden in UserVisitor subclass\n";
}
