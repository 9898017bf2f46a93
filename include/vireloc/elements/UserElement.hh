// An element whose whole passage is user code: a subclass (normally written
// in Python through the binding's director) overrides track and btrack, each
// of which moves one bunch in place in the element's own frame. track_beam
// only calls them bunch by bunch and moves S by the constructor's length
// (m), whatever get_length answers; none of the generic stepping happens
// here (no steps, aperture, space charge, effects or table samples). The
// defaults report that they must be overridden and leave the bunch as it is.
// An exception raised by track or btrack leaves track_beam as it is.
//
// track and btrack run on the caller's thread, one bunch after the other.
#ifndef VIRELOC_ELEMENTS_USERELEMENT_HH
#define VIRELOC_ELEMENTS_USERELEMENT_HH

#include <memory>

#include "vireloc/elements/Element.hh"

#ifndef SWIG
#include "vireloc/runtime/finite_inputs.hh"
#endif

class UserElement : public Element {
#ifndef SWIG
protected:
  double length = 0.0;  // m
#endif

public:
  explicit UserElement(double length = 0.0) : length(finite_inputs::required(length, "UserElement()")) {}
#ifndef SWIG
  UserElement(const UserElement &) = default;
#endif

  TransportTable track_beam(Beam &beam, bool backtrack) override;
  void accept_(Visitor &visitor) override;
  void accept_(ConstVisitor &visitor) const override;
  ~UserElement() override;
  std::shared_ptr<Element> clone() const override;
  double get_length() const override { return length; }

  // Appended after the last virtual operation of Element.
  virtual void track(Bunch6d &bunch);
  virtual void btrack(Bunch6d &bunch);

#ifndef SWIG
  // Set by a binding whose subclasses the library cannot copy itself (the
  // Python directors): the copy of the most-derived object, or null when
  // the object is of no such subclass. clone then re-points the copy's
  // effects to it.
  static std::shared_ptr<UserElement> (*copy_subclass)(const UserElement &element);
#endif
};

#endif
