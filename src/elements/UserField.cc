/*
 * Supplies a field computed by user code and carries failures of that code out of the integration.
 * A failing query hands its exception to record_failure, which keeps the first one and stops the
 * integration; track_beam then rethrows it to its caller. UserFieldScope collects the user fields
 * under an element, drops their stale failures before tracking and reports new ones afterwards.
 */
#include "vireloc/elements/UserField.hh"


#include "vireloc/elements/ConstVisitor.hh"
#include "vireloc/runtime/parallel_for.hh"

std::shared_ptr<UserField> (*UserField::copy_subclass)(const UserField &) = nullptr;
bool (*UserField::bound_to_calling_thread)(const UserField &) = nullptr;

UserField::~UserField() = default;

void UserField::accept_(Visitor &visitor) { visitor.visit(static_cast<Element *>(this)); }
void UserField::accept_(ConstVisitor &visitor) const { visitor.visit(static_cast<const Element *>(this)); }

std::shared_ptr<Element> UserField::clone() const
{
  std::shared_ptr<UserField> copy = copy_subclass ? copy_subclass(*this) : nullptr;
  if (!copy)
    return clone_of(*this);
  copy->adopt_collective_effects();
  return copy;
}

std::pair<StaticVector<3>, StaticVector<3>> UserField::get_field(double, double, double, double) const
{
  return {StaticVector<3>(0.0, 0.0, 0.0), StaticVector<3>(0.0, 0.0, 0.0)};
}

void UserField::record_failure(std::exception_ptr e) const
{
  // The exchange lets one caller through, so failure is written once even when several queries
  // fail together.
  bool expected = false;
  if (failed.compare_exchange_strong(expected, true))
    failure = std::move(e);
  // The field is no use from here on: the step ends at once.
  stop_integration();
}

void UserField::rethrow_failure() const
{
  if (!failed.load())
    return;
  // State is cleared before the throw, so the same failure is not raised again by the next
  // tracking.
  std::exception_ptr e = std::move(failure);
  failure = nullptr;
  failed.store(false);
  if (e)
    std::rethrow_exception(e);
}

// A failure left by a query that had nobody to report it to is stale.
void UserField::discard_failure() const
{
  failure = nullptr;
  failed.store(false);
}

UserFieldScope::UserFieldScope(const Element &element)
{
  element.collect_user_fields(fields);
  for (const UserField *f : fields) {
    f->discard_failure();
    if (!serial && f->on_calling_thread())
      serial.emplace();
  }
}

void UserFieldScope::rethrow_failure() const
{
  for (const UserField *f : fields)
    f->rethrow_failure();
}

// The field's own failure is reported before anything that followed from it.
TransportTable UserField::track_beam(Beam &beam, bool backtrack)
{
  const UserFieldScope scope(*this);
  TransportTable table;
  try {
    table = GenericField::track_beam(beam, backtrack);
  } catch (...) {
    // If no failure was recorded this returns, and the exception caught here goes on.
    scope.rethrow_failure();
    throw;
  }
  scope.rethrow_failure();
  return table;
}
