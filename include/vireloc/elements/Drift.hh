// The field-free element: a ConstantField whose fields stay zero. Its step
// is a straight line with the exact time of flight.
#ifndef VIRELOC_ELEMENTS_DRIFT_HH
#define VIRELOC_ELEMENTS_DRIFT_HH

#include "vireloc/elements/ConstantField.hh"

class Drift : public ConstantField {
public:
  explicit Drift(double L = 0.0) : ConstantField(finite_inputs::required(L, "Drift()")) {}
  Drift(const Drift &) = default;
  ~Drift() override = default;

  std::shared_ptr<Element> clone() const override { return clone_of(*this); }

#ifndef SWIG
  bool steps_blocks() const override;
  void step_block(Particle *p, size_t m, const BlockStep &step, size_t thread, BlockScratch &w) const override;
  bool step_moves_positions_only() const override { return is_field_free() && !get_aperture().is_active(); }
  bool step_changes_momenta() const override { return !is_field_free(); }
#endif
};

#endif
