// Base of the elements whose action depends on the arrival time of the beam
// (RF elements, laser beam, screen). Adds a reference time t0 (mm/c) in one of
// three states: unset, set, or synchronised with another element, whose
// effective t0 it then follows. An unset t0 is taken from the beam on first
// use (autophase, or the first field sample in a Volume).
//
// The first-use write is guarded by TimeDependent_Field::mutex with the state
// read and written atomically around it, so field samples on worker threads
// may race it safely. A synchronisation that would close a cycle is refused,
// and set_t0 and unset_t0 let go of the followed element, so the elements of
// a chain never keep each other alive.
#ifndef VIRELOC_ELEMENTS_TIMEDEPENDENT_FIELD_HH
#define VIRELOC_ELEMENTS_TIMEDEPENDENT_FIELD_HH

#include "vireloc/elements/GenericField.hh"

#ifndef SWIG
#include <atomic>
#include <mutex>
#endif

class TimeDependent_Field : public GenericField {
#ifndef SWIG
public:
  enum : int { T0_UNSET = 0, T0_SET = 1, T0_SYNCHRONIZED = 2 };
  static std::mutex mutex;

protected:
  mutable std::atomic<int> t0_state{T0_UNSET};
  mutable double t0 = 0.0;  // mm/c, meaningful when set
  std::shared_ptr<TimeDependent_Field> t0_owner;
#endif

public:
  // A length (m) that is not finite, or below 0, is refused (thrown).
  explicit TimeDependent_Field(double L = 0.0);
  TimeDependent_Field(const TimeDependent_Field &other);
  TimeDependent_Field &operator=(const TimeDependent_Field &other);
  ~TimeDependent_Field() override;

  bool needs_autophase() const override { return t0_is_unset(); }
  void autophase(const Particle &reference) override;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
  void accept_(Visitor &visitor) override;
  void accept_(ConstVisitor &visitor) const override;
  // First use of an unset t0 takes t; the field itself is zero.
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;

  // Appended after GenericField::set_length, in this order.
  virtual void unset_t0();
  virtual bool t0_is_synchronized() const { return t0_state.load(std::memory_order_acquire) == T0_SYNCHRONIZED; }
  virtual bool t0_is_set() const { return t0_state.load(std::memory_order_acquire) == T0_SET; }
  virtual bool t0_is_unset() const { return t0_state.load(std::memory_order_acquire) == T0_UNSET; }

  void set_t0(double t);
  // The effective t0: followed through the synchronisation chain.
  double get_t0() const;
  // Follows other's effective t0; ignored for this element itself; an empty
  // pointer or one that would close a cycle is refused with an error.
  void synchronize_with(std::shared_ptr<TimeDependent_Field> other);

#ifndef SWIG
protected:
  // For the derived elements, whose own constructor names the refusal.
  TimeDependent_Field(double L, const char *where, const char *name);
  // Hides the field's own test for the classes below: an unset t0 is taken
  // from the whole beam on entry (even where no autophasing is asked for).
  bool field_steps_blocks(const std::type_info &own_class) const
  {
    return !t0_is_unset() && GenericField::field_steps_blocks(own_class);
  }
  // Sets an unset t0 to t once, under the mutex (the first caller wins).
  void take_t0_on_first_use(double t) const;
#endif
};

#endif
