/*
 * Walks a line while summing element lengths in S, and turns an entrance position into one at the
 * center or exit.
 */
#include "vireloc/lattice/Surveyor.hh"

#include "vireloc/elements/Element.hh"
#include "vireloc/lattice/Lattice.hh"

void Surveyor::visit(const Element *element)
{
  // Tested before the length is added, so S stops at the target's entrance.
  if (element == target)
    found = true;
  if (entrances)
    entrances->emplace(element, S);
  if (!found)
    S += element->get_length();
}

void Surveyor::visit(const Lattice *lattice)
{
  if (lattice == target)
    found = true;
  if (entrances)
    entrances->emplace(lattice, S);
}

double Surveyor::at_reference(const Element &element, double entrance, const std::string &reference)
{
  if (reference == "center")
    return entrance + 0.5 * element.get_length();
  if (reference == "exit")
    return entrance + element.get_length();
  // Any other text counts as the entrance.
  return entrance;
}
