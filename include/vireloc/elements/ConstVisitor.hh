// The read-only form of Visitor (see Visitor.hh): the same overloads, defaults
// and slot order with const pointers. Unrelated to Visitor.
#ifndef VIRELOC_ELEMENTS_CONSTVISITOR_HH
#define VIRELOC_ELEMENTS_CONSTVISITOR_HH

class Element;
class Lattice;
class Volume;
class SBend;
class Screen;
class Sextupole;
class Multipole;
class Quadrupole;
class TimeDependent_Field;

class ConstVisitor {
public:
  virtual ~ConstVisitor() = default;
  virtual void visit(const Element *element) {}
  virtual void visit(const Lattice *lattice) {}
  virtual void visit(const Volume *volume);
  virtual void visit(const SBend *sbend);
  virtual void visit(const Screen *screen);
  virtual void visit(const Sextupole *sextupole);
  virtual void visit(const Multipole *multipole);
  virtual void visit(const Quadrupole *quadrupole);
  virtual void visit(const TimeDependent_Field *field);
  virtual bool should_stop() const { return false; }
};

#endif
