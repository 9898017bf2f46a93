// The read-only visitor behind Element::get_S: walks a lattice depth first
// and sums the lengths of the elements met before the target (nested
// lattices count through their elements). The walk stops at the target.
#ifndef VIRELOC_LATTICE_SURVEYOR_HH
#define VIRELOC_LATTICE_SURVEYOR_HH

#include "vireloc/elements/ConstVisitor.hh"

class Surveyor : public ConstVisitor {
public:
  explicit Surveyor(const Element *target) : target(target) {}

  using ConstVisitor::visit;
  void visit(const Element *element) override;
  void visit(const Lattice *lattice) override;
  bool should_stop() const override { return found; }

  double get_S() const { return S; }  // m
  bool is_found() const { return found; }

private:
  double S = 0.0;
  const Element *target;
  bool found = false;
};

#endif
