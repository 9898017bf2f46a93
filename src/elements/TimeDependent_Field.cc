/*
 * Manages the reference time t0 of a time-dependent field, which is unset, set, or synchronised
 * with another element. An unset t0 is taken from the first autophase or get_field call, and
 * get_t0 follows the links of synchronised elements. The state is atomic, so get_field can test it
 * without a lock; the static mutex, shared by all elements, guards just the first taking.
 */
#include "vireloc/elements/TimeDependent_Field.hh"

#include <ostream>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

std::mutex TimeDependent_Field::mutex;

TimeDependent_Field::TimeDependent_Field(double L) : TimeDependent_Field(L, "TimeDependent_Field()", "L") {}

TimeDependent_Field::TimeDependent_Field(double L, const char *where, const char *name)
    : GenericField(finite_inputs::required(where, {name, L, finite_inputs::Demand::at_least_zero}))
{
}

// An atomic cannot be copied, so its value is loaded. The copy follows the same element as the
// original.
TimeDependent_Field::TimeDependent_Field(const TimeDependent_Field &other)
    : GenericField(other), t0_state(other.t0_state.load()), t0(other.t0), t0_owner(other.t0_owner)
{
}

TimeDependent_Field &TimeDependent_Field::operator=(const TimeDependent_Field &other)
{
  if (this == &other)
    return *this;
  GenericField::operator=(other);
  t0 = other.t0;
  t0_state = other.t0_state.load();
  t0_owner = other.t0_owner;
  return *this;
}

TimeDependent_Field::~TimeDependent_Field() = default;

void TimeDependent_Field::accept_(Visitor &visitor) { visitor.visit(this); }
void TimeDependent_Field::accept_(ConstVisitor &visitor) const { visitor.visit(this); }

void TimeDependent_Field::take_t0_on_first_use(double t) const
{
  std::lock_guard<std::mutex> lock(mutex);
  // Tested again under the lock: of two threads that both saw T0_UNSET, the second must keep the
  // time of the first.
  if (t0_state.load(std::memory_order_acquire) == T0_UNSET) {
    // t0 is written before the release store, so a thread that acquires T0_SET also sees the time.
    t0 = t;
    t0_state.store(T0_SET, std::memory_order_release);
  }
}

void TimeDependent_Field::autophase(const Particle &reference)
{
  if (t0_is_unset())
    take_t0_on_first_use(reference.t);
}

std::pair<StaticVector<3>, StaticVector<3>> TimeDependent_Field::get_field(double, double, double, double t) const
{
  if (t0_state.load(std::memory_order_acquire) == T0_UNSET)
    take_t0_on_first_use(t);
  return {StaticVector<3>(0.0, 0.0, 0.0), StaticVector<3>(0.0, 0.0, 0.0)};
}

// Leaving the synchronised state lets go of the followed element: a link
// kept but not followed could close a circle of elements keeping each
// other alive.
void TimeDependent_Field::unset_t0()
{
  t0 = 0.0;
  t0_state.store(T0_UNSET, std::memory_order_release);
  t0_owner.reset();
}

void TimeDependent_Field::set_t0(double t)
{
  if (!finite_inputs::accept(std::isfinite(t), "set_t0()"))
    return;
  t0 = t;
  t0_state.store(T0_SET, std::memory_order_release);
  t0_owner.reset();
}

// If A follows B and B follows C, A returns the t0 of C. The walk ends because synchronize_with
// refuses cycles.
double TimeDependent_Field::get_t0() const
{
  const TimeDependent_Field *e = this;
  while (e->t0_is_synchronized() && e->t0_owner)
    e = e->t0_owner.get();
  return e->t0;
}

void TimeDependent_Field::synchronize_with(std::shared_ptr<TimeDependent_Field> other)
{
  if (other.get() == this)
    return;
  if (!other) {
    VRL::error() << "TimeDependent_Field::synchronize_with() needs an element to follow\n";
    return;
  }
  // The links followed are acyclic: refuse the one that would close a cycle.
  for (const TimeDependent_Field *e = other.get(); e; e = e->t0_is_synchronized() ? e->t0_owner.get() : nullptr)
    if (e == this) {
      VRL::error() << "TimeDependent_Field::synchronize_with() would make the reference times follow each other in a "
                      "circle\n";
      return;
    }
  // The owner is in place before the state that sends get_t0 to it.
  t0_owner = std::move(other);
  t0_state.store(T0_SYNCHRONIZED, std::memory_order_release);
}
