// The read-only visitor behind Element::get_S: walks a lattice depth first
// and sums the lengths of the elements met before the target (nested
// lattices count through their elements). The walk stops at the target.
// Given a table instead of a target, it walks the whole line once and keeps
// the S of every element and lattice at its first placement: what a
// Surveyor aimed at each would find, with the same sums in the same order.
#ifndef VIRELOC_LATTICE_SURVEYOR_HH
#define VIRELOC_LATTICE_SURVEYOR_HH

#include <string>
#include <unordered_map>

#include "vireloc/elements/ConstVisitor.hh"

class Surveyor : public ConstVisitor {
public:
  using Entrances = std::unordered_map<const Element *, double>;  // S of the entrance (m)

  explicit Surveyor(const Element *target) : target(target) {}
  explicit Surveyor(Entrances &entrances) : target(nullptr), entrances(&entrances) {}

  using ConstVisitor::visit;
  void visit(const Element *element) override;
  void visit(const Lattice *lattice) override;
  bool should_stop() const override { return found; }

  double get_S() const { return S; }  // m
  bool is_found() const { return found; }

  // The S (m) of the element's "center" or "exit" (anything else: its
  // entrance) when its entrance is at S = entrance.
  static double at_reference(const Element &element, double entrance, const std::string &reference);

private:
  double S = 0.0;
  const Element *target;
  Entrances *entrances = nullptr;
  bool found = false;
};

#endif
