// The Visitor that Python subclasses extend: visit(Element *) and
// visit(Lattice *) hand the element's own shared pointer to the single
// overridable visit(std::shared_ptr<Element>). Elements visited must be owned
// by a shared pointer (std::bad_weak_ptr otherwise). stop_at only records the
// element; should_stop returns stop_flag, which no operation sets.
#ifndef VIRELOC_ELEMENTS_USERVISITOR_HH
#define VIRELOC_ELEMENTS_USERVISITOR_HH

#include <memory>

#include "vireloc/elements/Visitor.hh"

class UserVisitor : public Visitor {
public:
#ifndef SWIG
  const Element *stop_element = nullptr;
  bool stop_flag = false;
#endif

  UserVisitor() = default;
  ~UserVisitor() override = default;

  using Visitor::visit;
  void visit(Element *element) override;
  void visit(Lattice *lattice) override;
  bool should_stop() const override { return stop_flag; }
  virtual void visit(std::shared_ptr<Element> element);

  void stop_at(const Element *element) { stop_element = element; }
};

#endif
