#include "vireloc/lattice/Surveyor.hh"

#include "vireloc/elements/Element.hh"
#include "vireloc/lattice/Lattice.hh"

void Surveyor::visit(const Element *element)
{
  if (element == target)
    found = true;
  if (!found)
    S += element->get_length();
}

void Surveyor::visit(const Lattice *lattice)
{
  if (lattice == target)
    found = true;
}
