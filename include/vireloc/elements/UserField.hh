// A GenericField whose field is user code: a subclass (normally written in
// Python through the binding's director) overrides get_field(x, y, z, t),
// and GenericField integrates the particles through it over the length
// (m; set by the constructor and set_length). Without an override the field
// is zero: a field-free element of its length.
//
// get_field is called for every particle at every evaluation point of the
// integrator, concurrently from the pool threads, unless the field is bound
// to the calling thread: then the tracking step and the vector form of
// get_field run every particle loop as one chunk on the calling thread
// (a field computed by an interpreter that the caller holds locked cannot be
// evaluated elsewhere). A Lattice's vector query and a Volume's run do the
// same through a UserFieldScope, which reports the fields' failures too.
//
// A get_field that cannot go on must not throw (it runs inside the
// integrators): it records the failure with record_failure and returns a
// field; the tracking step and the vector form rethrow the first failure
// recorded during their call once their loops have finished.
#ifndef VIRELOC_ELEMENTS_USERFIELD_HH
#define VIRELOC_ELEMENTS_USERFIELD_HH

#include <memory>
#include <utility>

#include "vireloc/elements/GenericField.hh"

#ifndef SWIG
#include <atomic>
#include <exception>
#include <optional>
#include <vector>

#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/runtime/parallel_for.hh"
#endif

class UserField : public GenericField {
#ifndef SWIG
  mutable std::atomic<bool> failed{false};
  mutable std::exception_ptr failure;
#endif

public:
  explicit UserField(double length = 0.0) : GenericField(finite_inputs::required(length, "UserField()")) {}
#ifndef SWIG
  UserField(const UserField &other) : GenericField(other) {}
#endif

  void accept_(Visitor &visitor) override;
  void accept_(ConstVisitor &visitor) const override;
  ~UserField() override;
  std::shared_ptr<Element> clone() const override;
  double get_length() const override { return length; }
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;

#ifndef SWIG
  TransportTable track_beam(Beam &beam, bool backtrack) override;

  // Keeps the first failure of get_field until the running call rethrows it.
  void record_failure(std::exception_ptr e) const;
  bool has_failed() const { return failed.load(std::memory_order_relaxed); }

  // Set by a binding whose subclasses the library cannot copy itself (the
  // Python directors): the copy of the most-derived object, or null when
  // the object is of no such subclass.
  static std::shared_ptr<UserField> (*copy_subclass)(const UserField &field);
  // Set by the same binding: whether the field must be evaluated on the
  // calling thread (null: never).
  static bool (*bound_to_calling_thread)(const UserField &field);
  // Whether this field may only be evaluated on the calling thread: a road
  // that evaluates it in its own particle loops (a Volume, blocks of
  // particles through runs of elements) must hold a CallingThreadOnly there.
  bool on_calling_thread() const { return bound_to_calling_thread && bound_to_calling_thread(*this); }
  void collect_user_fields(std::vector<const UserField *> &fields) const override { fields.push_back(this); }

private:
  friend class UserFieldScope;
  void rethrow_failure() const;
  void discard_failure() const;
#endif
};

#ifndef SWIG
// The user fields under an element (itself, or what a Lattice or a Volume
// holds) for the length of a call that samples them: it drops their stale
// failures when it opens, runs every loop of the call on the calling thread
// while one of them is bound to it, and rethrow_failure raises the first
// failure recorded since it opened.
class UserFieldScope {
  std::vector<const UserField *> fields;
  std::optional<CallingThreadOnly> serial;

public:
  explicit UserFieldScope(const Element &element);
  void rethrow_failure() const;
};
#endif

#endif
