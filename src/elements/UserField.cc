#include "vireloc/elements/UserField.hh"

#include <optional>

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
  bool expected = false;
  if (failed.compare_exchange_strong(expected, true))
    failure = std::move(e);
}

void UserField::rethrow_failure() const
{
  if (!failed.load())
    return;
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

// Both run their loops on the calling thread when the field is bound to it,
// and report the field's own failure before anything that followed from it.
TransportTable UserField::track_beam(Beam &beam, bool backtrack)
{
  std::optional<CallingThreadOnly> serial;
  if (on_calling_thread())
    serial.emplace();
  discard_failure();
  TransportTable table;
  try {
    table = GenericField::track_beam(beam, backtrack);
  } catch (...) {
    rethrow_failure();
    throw;
  }
  rethrow_failure();
  return table;
}

std::pair<MatrixNd, MatrixNd> UserField::get_field(const VectorNd &x, const VectorNd &y, const VectorNd &z,
                                                   const VectorNd &t) const
{
  std::optional<CallingThreadOnly> serial;
  if (on_calling_thread())
    serial.emplace();
  discard_failure();
  std::pair<MatrixNd, MatrixNd> field;
  try {
    field = GenericField::get_field(x, y, z, t);
  } catch (...) {
    rethrow_failure();
    throw;
  }
  rethrow_failure();
  return field;
}
