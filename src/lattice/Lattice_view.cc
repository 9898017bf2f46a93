/*
 * Runs a lattice between two of its elements. The constructor checks that both elements are in the
 * lattice and in order; tracking and autophasing then lend them to the lattice as its track_from
 * and track_to and call the lattice's own method. Those bounds are state shared by every view of
 * the same lattice, so two such runs must not overlap.
 */
#include "vireloc/lattice/Lattice_view.hh"

#include <cmath>
#include <limits>
#include <string>

#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/runtime/VRL.hh"

namespace {

// Holds a lattice's bounds for one run and resets them however the run ends.
class Bounds {
public:
  // Keeps references to the lattice's own pointers, so the lattice must outlive this object.
  Bounds(std::shared_ptr<Element> &from, std::shared_ptr<Element> &to, const std::shared_ptr<Element> &start,
         const std::shared_ptr<Element> &end)
      : from_(from), to_(to)
  {
    from_ = start;
    to_ = end;
  }
  ~Bounds()
  {
    // Resets to null, not to the values found on entry.
    from_.reset();
    to_.reset();
  }
  Bounds(const Bounds &) = delete;
  Bounds &operator=(const Bounds &) = delete;

private:
  std::shared_ptr<Element> &from_;
  std::shared_ptr<Element> &to_;
};

}  // namespace

Lattice_view::Lattice_view(std::shared_ptr<Lattice> lattice_, std::shared_ptr<Element> start_,
                           std::shared_ptr<Element> end_)
    : lattice(std::move(lattice_)), start(std::move(start_)), end(std::move(end_))
{
  if (!lattice) {
    VRL::error() << "invalid lattice\n";
    return;
  }
  const auto first = start ? lattice->find_element(start.get()) : lattice->records_end();
  const auto last = end ? lattice->find_element(end.get()) : lattice->records_end();
  // A null start or end lands here too, since it was mapped to records_end(). These two cases only
  // log, and the view is still built; a reversed pair throws. With start at record 5 and end at
  // record 3 the message reads "records 3 and 5"; equal records pass.
  if (first == lattice->records_end())
    VRL::error() << "cannot find start element in lattice\n";
  else if (last == lattice->records_end())
    VRL::error() << "cannot find end element in lattice\n";
  else if (last < first)
    throw RefusedInput("Lattice_view: the end element comes before the start element in the lattice (records " +
                       std::to_string(last - lattice->get_records().begin()) + " and " +
                       std::to_string(first - lattice->get_records().begin()) + ")");
}

Beam Lattice_view::track(Beam beam)
{
  if (!lattice)
    return Beam();
  // A missing start must track nothing, not the whole line.
  std::shared_ptr<Element> first = start;
  if (!first)
    first = std::make_shared<Lattice>();
  // Must be a named local: it then lives until the return value has been computed, and is
  // destroyed on an exception as well.
  Bounds bounds(lattice->track_from, lattice->track_to, first, end);
  return lattice->track(std::move(beam));
}

Bunch6d Lattice_view::track(const Bunch6d &bunch)
{
  Beam beam = track(Beam(bunch));
  // front() on an empty beam is undefined, hence the test; a view without a lattice returns such a
  // beam.
  return beam.empty() ? Bunch6d() : std::move(beam.front());
}

double Lattice_view::autophase(const Bunch6d &bunch)
{
  if (!lattice)
    return std::numeric_limits<double>::quiet_NaN();
  std::shared_ptr<Element> first = start;
  if (!first)
    first = std::make_shared<Lattice>();
  Bounds bounds(lattice->track_from, lattice->track_to, first, end);
  return lattice->autophase(bunch);
}

std::vector<MatrixNd> Lattice_view::get_transport_table(const char *format) const
{
  if (!lattice)
    return {};
  return lattice->get_transport_table(format);
}
