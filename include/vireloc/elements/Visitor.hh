// Double dispatch over the elements of a Lattice or a Volume: an element's
// accept_ calls the visit overload that names its own class, or the general
// one. The class-specific defaults forward to visit(Element *) through the
// virtual table, so a visitor that overrides only visit(Element *) sees every
// element except lattices; visit(Lattice *) does nothing by default. A walk
// asks should_stop() before each element (never before the first
// visit(Lattice *)). The virtual slot order is fixed: the Python directors
// depend on it.
//
// This header also gives ConstVisitor (the read-only form) and the
// Boundless marker.
#ifndef VIRELOC_ELEMENTS_VISITOR_HH
#define VIRELOC_ELEMENTS_VISITOR_HH

#include "vireloc/elements/Boundless.hh"
#include "vireloc/elements/ConstVisitor.hh"  // also declares the visited classes

class Visitor {
public:
  virtual ~Visitor() = default;
  virtual void visit(Element *element) {}
  virtual void visit(Lattice *lattice) {}
  virtual void visit(Volume *volume);
  virtual void visit(SBend *sbend);
  virtual void visit(Screen *screen);
  virtual void visit(Sextupole *sextupole);
  virtual void visit(Multipole *multipole);
  virtual void visit(Quadrupole *quadrupole);
  virtual void visit(TimeDependent_Field *field);
  virtual bool should_stop() const { return false; }
};

#endif
