// The operations of an Element that act on its place in its container: its
// offsets, its position along the line, removal, replacement and insertion
// of neighbours. An element whose container no longer holds it (its link is
// stale) is reported as not in its container and nothing changes.
#include <cmath>
#include <limits>

#include "vireloc/elements/Element.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/lattice/Surveyor.hh"
#include "vireloc/lattice/misalignment.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/rng.hh"
#include "vireloc/volume/Volume.hh"

namespace {

const char *const offsets_error = "Element::set_offsets() can be used only for elements placed in a Lattice or in a Volume.\n";
const char *const insert_error = "Element::insert() can be called only for elements placed in a Lattice.\n";
const char *const insert_after_error = "Element::insert_after() can be called only for elements placed in a Lattice.\n";

void not_in_container(const Element &e)
{
  VRL::error() << "the element '" << e.get_name() << "' is not in its container.\n";
}

// The records of the parent lattice that hold e; empty (after the error
// text) when there is no parent or the parent does not hold e.
std::vector<Lattice::Element_3d *> records_of(const Element &e, Lattice *parent, const char *no_container)
{
  std::vector<Lattice::Element_3d *> found;
  if (!parent) {
    VRL::error() << no_container;
    return found;
  }
  // The same element can sit in several records, so all matches are kept. The pointers lead into
  // the parent's own storage and are good only until a record is added or removed.
  for (auto &r : parent->get_records())
    if (r.element.get() == &e)
      found.push_back(&r);
  if (found.empty())
    not_in_container(e);
  return found;
}

// The insertions before and after an element of a lattice, e the element
// itself (its clone for the copying forms).
void insert_next_to(Element &self, Lattice *parent, bool after, std::shared_ptr<Element> e, double x, double y,
                    double z, double roll, double pitch, double yaw, const std::string &reference)
{
  // The parent is checked first, with `after` choosing the message. A null element then ends the
  // call silently, and a stale link is caught before the lattice is asked to insert next to an
  // element it does not hold.
  if (!parent) {
    VRL::error() << (after ? insert_after_error : insert_error);
    return;
  }
  if (!e)
    return;
  if (parent->find_element(&self) == parent->records_end()) {
    not_in_container(self);
    return;
  }
  if (after)
    parent->insert_element_after(&self, std::move(e), x, y, z, roll, pitch, yaw, reference);
  else
    parent->insert_element(&self, std::move(e), x, y, z, roll, pitch, yaw, reference);
}

}  // namespace

namespace {
// The placed records of e in its parent volume (its Bpm list is not searched).
std::vector<Volume::Placed_element *> volume_records_of(const Element &e, Volume &v)
{
  // Unlike records_of(), this does not report an empty result; the loops of the callers then
  // simply do nothing.
  std::vector<Volume::Placed_element *> found;
  for (auto &r : v.get_records())
    if (r.element.get() == &e)
      found.push_back(&r);
  return found;
}
}  // namespace

void Element::set_offsets(double x, double y, double z, double roll, double pitch, double yaw,
                          const std::string &reference)
{
  const double L = get_length();
  // A parent lattice has precedence: the Volume branch runs only without one, here and in the
  // other methods that serve both containers.
  if (!parent_lattice && parent_volume) {
    for (auto *r : volume_records_of(*this, *parent_volume)) {
      // The records share one reference, so an unknown one ends the loop at the first record,
      // before its update_effective().
      if (!r->offset.set_offsets(L, x, y, z, roll, pitch, yaw, reference))
        return;
      // get_offsets() reads `effective`, so it must be brought up to date after a change of
      // `offset`.
      r->update_effective();
    }
    return;
  }
  // In a lattice, an error after the record's design placement.
  Offset error;
  // Looked up first, so an element without a container is reported for that alone and the
  // reference is not examined.
  const auto records = records_of(*this, parent_lattice, offsets_error);
  if (records.empty() || !error.set_offsets(L, x, y, z, roll, pitch, yaw, reference))
    return;  // an unknown reference: reported once, nothing changed
  for (auto *r : records)
    r->misalign(error);
}

void Element::set_offsets(const Frame &frame)
{
  if (!parent_lattice && parent_volume) {
    for (auto *r : volume_records_of(*this, *parent_volume)) {
      r->offset = Offset(frame);
      r->update_effective();
    }
    return;
  }
  // Replaces the record's whole offset, whereas the form with six values goes through misalign()
  // and keeps the design placement underneath.
  for (auto *r : records_of(*this, parent_lattice, offsets_error))
    r->offset = Offset(frame);
}

void Element::set_offsets(const MatrixNd &m)
{
  // Only the count is checked, so a row or a column of 7 serves, and values past the seventh are
  // ignored. For example 0, 0, 5, 1, 0, 0, 0 shifts by 5 mm along z without rotation.
  if (m.size() < 7) {
    VRL::error() << "Element::set_offsets() needs 7 values: the origin x, y, z (mm) and the quaternion w, x, y, z.\n";
    return;
  }
  const double *v = m.data();  // row-major
  const Frame frame(v[0], v[1], v[2], Rotation(v[3], v[4], v[5], v[6]));
  set_offsets(frame);
}

// With several records the last one in the list wins, and a stale link gives the default Frame
// without a message. In a Volume the result is the record's effective frame, in a lattice its
// offset.
Frame Element::get_offsets() const
{
  if (!parent_lattice && parent_volume) {
    Frame effective;
    for (auto *r : volume_records_of(*this, *parent_volume))
      effective = r->effective;
    return effective;
  }
  if (!parent_lattice) {
    VRL::error() << "Element::get_offsets() can be used only for elements placed in a Lattice or in a Volume.\n";
    return Frame();
  }
  Frame offset;
  for (const auto &r : parent_lattice->get_records())
    if (r.element.get() == this)
      offset = r.offset;
  return offset;
}

void Element::scatter_element(double sigma_x, double sigma_y, double sigma_z, double sigma_roll, double sigma_pitch,
                              double sigma_yaw, const std::string &reference)
{
  // A refused sigma returns before any draw, so the random sequence does not advance.
  const MisalignmentSigmas sigma{sigma_x, sigma_y, sigma_z, sigma_roll, sigma_pitch, sigma_yaw};
  if (!sigma.accepted("Element::scatter_element()"))
    return;
  // Separate statements fix the order of the draws, which the evaluation of function arguments
  // would leave open, so the same generator state yields the same offsets. One set of draws is
  // made per call, shared by all records of this element.
  const double dx = VRL::rng_gaussian(sigma_x / 1000.0);
  const double dy = VRL::rng_gaussian(sigma_y / 1000.0);
  const double dz = VRL::rng_gaussian(sigma_z / 1000.0);
  const double roll = VRL::rng_gaussian(sigma_roll / 1000.0);
  const double pitch = VRL::rng_gaussian(sigma_pitch / 1000.0);
  const double yaw = VRL::rng_gaussian(sigma_yaw / 1000.0);
  set_offsets(dx, dy, dz, roll, pitch, yaw, reference);
}

double Element::get_S(const std::string &reference) const
{
  if (!parent_lattice && parent_volume) {
    // The entrance of the Volume plus the record's distance along s0's axis.
    const Volume &v = *parent_volume;
    const Volume::Placed_element *found = nullptr;
    // Placed records are searched before the Bpm list, and the first match is kept.
    for (const auto *list : {&v.get_records(), &v.get_bpm_records()})
      for (const auto &r : *list)
        if (!found && r.element.get() == this)
          found = &r;
    if (!found)
      return std::numeric_limits<double>::quiet_NaN();
    // A Volume outside a lattice counts from 0. Otherwise its entrance is the start: with Sv = 10
    // m and the record's origin 2500 mm along the axis of s0, 12.5 m goes to at_reference().
    const double Sv = v.get_parent_lattice() ? v.get_S("entrance") : 0.0;
    return Surveyor::at_reference(*this, Sv + v.get_s0().from_parent(found->placement.origin)[2] / 1000.0,
                                  reference);
  }
  if (!parent_lattice)
    return std::numeric_limits<double>::quiet_NaN();
  // Lattices can be nested and S counts from the start of the outermost one, so the survey begins
  // there and not at the direct parent.
  Lattice *top = parent_lattice;
  while (top->parent_lattice)
    top = top->parent_lattice;
  Surveyor surveyor(this);
  top->accept_(surveyor);
  // An element that the walk does not meet gives NaN without a message.
  if (!surveyor.is_found())
    return std::numeric_limits<double>::quiet_NaN();
  return Surveyor::at_reference(*this, surveyor.get_S(), reference);
}

void Element::remove()
{
  if (!parent_lattice && parent_volume) {
    // The record may hold the last reference to this element; without `self` the object could be
    // destroyed inside its own method.
    std::shared_ptr<Element> self = weak_from_this().lock();
    parent_volume->remove_element(this);
    return;
  }
  if (!parent_lattice) {
    VRL::error() << "Element::remove() can be called only for elements placed in a Lattice or in a Volume.\n";
    return;
  }
  // Keeps this element alive while its record goes.
  std::shared_ptr<Element> self = weak_from_this().lock();
  if (!parent_lattice->remove_element(this))
    not_in_container(*this);
}

void Element::replace_with(std::shared_ptr<Element> element)
{
  if (!parent_lattice && parent_volume && element) {
    std::shared_ptr<Element> self = weak_from_this().lock();
    if (!parent_volume->replace_element(this, std::move(element)))
      not_in_container(*this);
    return;
  }
  if (!parent_lattice) {
    VRL::error() << "Element::replace_with() can be called only for elements placed in a Lattice.\n";
    return;
  }
  if (!element) {
    VRL::error() << "Element::replace_with() needs an element.\n";
    return;
  }
  std::shared_ptr<Element> self = weak_from_this().lock();
  // Looked up beforehand, so that a stale link is reported and the lattice left as it is.
  if (parent_lattice->find_element(this) == parent_lattice->records_end()) {
    not_in_container(*this);
    return;
  }
  parent_lattice->replace_element(this, std::move(element));
}

void Element::insert_ref(std::shared_ptr<Element> element, double x, double y, double z,
                         const std::string &reference)
{
  insert_ref(std::move(element), x, y, z, 0.0, 0.0, 0.0, reference);
}

// Places the very object it is given: later changes by the caller reach the lattice, and an object
// inserted twice has two records, which set_offsets() changes together.
void Element::insert_ref(std::shared_ptr<Element> element, double x, double y, double z, double roll, double pitch,
                         double yaw, const std::string &reference)
{
  insert_next_to(*this, parent_lattice, false, std::move(element), x, y, z, roll, pitch, yaw, reference);
}

void Element::insert_ref_after(std::shared_ptr<Element> element, double x, double y, double z, double roll,
                               double pitch, double yaw, const std::string &reference)
{
  insert_next_to(*this, parent_lattice, true, std::move(element), x, y, z, roll, pitch, yaw, reference);
}

void Element::insert(std::shared_ptr<const Element> element, double x, double y, double z,
                     const std::string &reference)
{
  insert(std::move(element), x, y, z, 0.0, 0.0, 0.0, reference);
}

// The lattice gets a clone, so the caller's element stays separate and can be inserted again as
// another element. A null pointer is passed on as null for insert_next_to() to drop.
void Element::insert(std::shared_ptr<const Element> element, double x, double y, double z, double roll,
                     double pitch, double yaw, const std::string &reference)
{
  insert_next_to(*this, parent_lattice, false, element ? element->clone() : nullptr, x, y, z, roll, pitch, yaw,
                 reference);
}

void Element::insert_after(std::shared_ptr<const Element> element, double x, double y, double z,
                           const std::string &reference)
{
  insert_after(std::move(element), x, y, z, 0.0, 0.0, 0.0, reference);
}

void Element::insert_after(std::shared_ptr<const Element> element, double x, double y, double z, double roll,
                           double pitch, double yaw, const std::string &reference)
{
  insert_next_to(*this, parent_lattice, true, element ? element->clone() : nullptr, x, y, z, roll, pitch, yaw,
                 reference);
}
