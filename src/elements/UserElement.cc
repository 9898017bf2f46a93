/*
 * Steps each bunch of a beam through the subclass's track or btrack, then moves the bunch's S
 * forward or back by the element's length. The returned transport table is default-constructed, so
 * nothing is sampled inside the element. Visitors receive it as a plain Element.
 */
#include "vireloc/elements/UserElement.hh"

#include <ostream>

#include "vireloc/elements/ConstVisitor.hh"
#include "vireloc/runtime/VRL.hh"

std::shared_ptr<UserElement> (*UserElement::copy_subclass)(const UserElement &) = nullptr;

UserElement::~UserElement() = default;

TransportTable UserElement::track_beam(Beam &beam, bool backtrack)
{
  for (auto &bunch : beam) {
    if (backtrack) {
      btrack(bunch);
      bunch.S -= length;
    } else {
      track(bunch);
      bunch.S += length;
    }
  }
  return TransportTable();
}

void UserElement::accept_(Visitor &visitor) { visitor.visit(static_cast<Element *>(this)); }
void UserElement::accept_(ConstVisitor &visitor) const { visitor.visit(static_cast<const Element *>(this)); }

std::shared_ptr<Element> UserElement::clone() const
{
  // A null hook, or a hook that returns null, falls back to clone_of.
  std::shared_ptr<UserElement> copy = copy_subclass ? copy_subclass(*this) : nullptr;
  if (!copy)
    return clone_of(*this);
  copy->adopt_collective_effects();
  return copy;
}

void UserElement::track(Bunch6d &) { VRL::error() << "track(Bunch6d) must be overridden in UserElement subclass\n"; }

void UserElement::btrack(Bunch6d &) { VRL::error() << "btrack(Bunch6d) must be overridden in UserElement subclass\n"; }
