// The Lattice as a container: records, editing, queries, step counts, field
// and visiting. Tracking is in Lattice_track.cc.
#include "vireloc/lattice/Lattice.hh"

#include <fnmatch.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vireloc/elements/Corrector.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Multipole.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/Sextupole.hh"
#include "vireloc/elements/TimeDependent_Field.hh"
#include "vireloc/lattice/ScreenCollector.hh"
#include "vireloc/lattice/nesting.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {

// The integer part of a non-negative step count; 0 when it is not a number.
int step_count(double value)
{
  // Written as a negation so that NaN gives 0 too; it arises as 0/0 when the whole line has no
  // length.
  if (!(value >= 0.0))
    return 0;
  // Converting a double beyond the range of int is undefined, so large values and infinity are
  // clamped first. For example 2.9 gives 2 and 1e12 gives INT_MAX.
  if (value >= double(INT_MAX))
    return INT_MAX;
  return int(std::floor(value));
}

// A lattice may not end up inside itself (its length and every walk would
// never end), nor nest deeper than tracking can walk: RefusedInput.
void refuse_insertion(const Lattice &target, const Element &e, const char *where)
{
  nesting::check_insertion(target, e, "Lattice", where);
}

}  // namespace

Lattice::Lattice()
{
  tt_nsteps = -1;
}

Lattice::Lattice(const Lattice &other)
    : Element(other), transport_table(other.transport_table), lost_particles(other.lost_particles)
{
  // The records are cloned, not shared, and each clone gets this lattice as its parent.
  copy_records(other);
}

Lattice &Lattice::operator=(const Lattice &other)
{
  if (this == &other)
    return *this;
  // Copy first: other may be held by one of the records released below.
  records_type copies = copied_records(other);
  // Depth is checked before any member changes, so a refusal thrown here leaves this lattice as it
  // was.
  for (const auto &r : copies)
    nesting::check_copy_depth(*this, *r.element, "Lattice::operator=");
  Element::operator=(other);
  records_type old;
  // The former records stay alive in old until the function returns. If one of them holds other,
  // its transport table and lost particles can still be read below.
  old.swap(elements);
  append_records(std::move(copies));
  transport_table = other.transport_table;
  lost_particles = other.lost_particles;
  // Outside owners may keep a released element, so its pointer to this lattice is cleared. An
  // element that another lattice has adopted since then keeps its newer parent.
  for (auto &r : old)
    if (r.element && r.element->parent_lattice == this)
      r.element->parent_lattice = nullptr;
  return *this;
}

Lattice::~Lattice()
{
  // Elements shared elsewhere must not point at a lattice that is gone.
  for (auto &r : elements)
    if (r.element && r.element->parent_lattice == this)
      r.element->parent_lattice = nullptr;
}

std::shared_ptr<Element> Lattice::clone() const { return clone_of(*this); }

void Lattice::copy_records(const Lattice &other) { append_records(copied_records(other)); }

// Clones the records of other with their offsets and designs, and makes this lattice the parent
// before the clones join elements. Neither lattice's record list changes here, which lets callers
// check the clones, or pass this lattice as other, before appending.
Lattice::records_type Lattice::copied_records(const Lattice &other)
{
  records_type copies;
  copies.reserve(other.elements.size());
  for (const auto &r : other.elements) {
    auto copy = r.element->clone();
    copy->parent_lattice = this;
    copies.push_back({r.offset, std::move(copy), r.design});
  }
  return copies;
}

void Lattice::append_records(records_type copies)
{
  elements.insert(elements.end(), std::make_move_iterator(copies.begin()), std::make_move_iterator(copies.end()));
}

// An element has one parent pointer, so the last lattice to adopt a shared element becomes its
// parent, even while others still hold it.
void Lattice::adopt(Element &e) { e.parent_lattice = this; }

// ---- records ----

namespace {

Frame inverse(const Frame &f)
{
  Frame i;
  i /= f;
  return i;
}

// Compares without a tolerance. misalign copies the design as it is when the error is the
// identity, so an element without errors compares equal here.
bool same_bits(const Frame &a, const Frame &b)
{
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.origin.z == b.origin.z &&
         a.rotation.w == b.rotation.w && a.rotation.x == b.rotation.x && a.rotation.y == b.rotation.y &&
         a.rotation.z == b.rotation.z;
}

}  // namespace

// Builds the offset from the design and the given error, not from the current offset, so repeated
// calls replace the error instead of accumulating it. An identity error restores the design
// exactly.
void Lattice::Element_3d::misalign(const Offset &error)
{
  // Exact where either part is the identity.
  if (error.is_identity())
    offset = design;
  else if (design.is_identity())
    offset = error;
  else {
    Frame whole = error;
    whole *= design;
    offset = Offset(whole);
  }
}

// For everything but a misaligned bend the exit uses the same offset as the entrance, since only a
// bend has an exit frame turned against its entrance frame here.
Offset Lattice::Element_3d::exit_offset() const
{
  const auto *bend = dynamic_cast<const SBend *>(element.get());
  if (!bend || same_bits(offset, design))
    return offset;
  // The design is applied on the exit plane as on the entrance plane (the
  // reference path turns with it); the errors E = D^-1 W, taken in the
  // design's own frame, move the magnet and with it its exit frame G (in
  // the entrance frame). Seen from the design's exit frame the magnet's exit
  // frame is G^-1 E G, written here for coordinates that count z from the
  // entrance (the shift by the length).
  const Frame shift(0.0, 0.0, 1000.0 * bend->get_length(), Rotation());
  const Frame &G = bend->get_s1();
  // With D the design, S the shift, G the bend's exit frame and W the actual offset, the product
  // is D S G^-1 D^-1 W G S^-1. The factors do not commute, so their order matters. As a check, W =
  // D makes it collapse to D, which is what the early return gives without rounding.
  Frame M = design;
  M *= shift;
  M *= inverse(G);
  M *= inverse(design);
  M *= offset;
  M *= G;
  M *= inverse(shift);
  return Offset(M);
}

// ---- adding elements ----

void Lattice::append_ref(std::shared_ptr<Element> e, double x, double y, double z, double roll, double pitch,
                         double yaw, const std::string &reference)
{
  if (!e)
    return;
  // Both this check and the offset check come before adopt, so a rejected element keeps its parent
  // and the record list is unchanged.
  refuse_insertion(*this, *e, "Lattice::append_ref");
  Offset offset;
  if (!offset.set_offsets(e->get_length(), x, y, z, roll, pitch, yaw, reference))
    return;
  adopt(*e);
  // Offset and design start out equal: a new element has a placement but no error. The caller's
  // object itself is stored, so later changes to it are seen by the lattice.
  elements.push_back({offset, std::move(e), offset});
}

void Lattice::append(std::shared_ptr<const Element> e, double x, double y, double z, double roll, double pitch,
                     double yaw, const std::string &reference)
{
  // The lattice gets its own clone, so the caller's element keeps its parent and later edits to it
  // do not reach the line.
  if (e)
    append_ref(e->clone(), x, y, z, roll, pitch, yaw, reference);
}

void Lattice::insert(std::shared_ptr<const Lattice> other)
{
  if (!other)
    return;
  records_type copies = copied_records(*other);  // before adding any: other may be this lattice
  // All clones are checked before the first is appended, so the insertion happens as a whole or
  // not at all.
  for (const auto &r : copies)
    nesting::check_copy_depth(*this, *r.element, "Lattice::insert");
  append_records(std::move(copies));
}

void Lattice::insert_ref(std::shared_ptr<Lattice> other)
{
  if (!other)
    return;
  // Every element is checked before one is adopted, so a refusal cannot leave a part of other
  // inserted.
  for (const auto &r : other->elements)
    refuse_insertion(*this, *r.element, "Lattice::insert_ref");
  // Appending to elements while iterating over it could reallocate the storage under the loop. The
  // list is copied but the elements are shared, so both lattices hold the same objects and this
  // one becomes their parent.
  records_type shared = other->elements;  // other may be this lattice
  for (auto &r : shared) {
    adopt(*r.element);
    elements.push_back(std::move(r));
  }
}

// ---- positional editing ----

Lattice::records_type::iterator Lattice::find_element(const Element *e)
{
  // Matches by address and returns the first record holding the element. Nested lattices are not
  // searched, so the editing methods act on this lattice's own records.
  return std::find_if(elements.begin(), elements.end(), [e](const Element_3d &r) { return r.element.get() == e; });
}

Lattice::records_type::const_iterator Lattice::find_element(const Element *e) const
{
  return std::find_if(elements.begin(), elements.end(), [e](const Element_3d &r) { return r.element.get() == e; });
}

bool Lattice::remove_element(const Element *e)
{
  auto it = find_element(e);
  if (it == elements.end())
    return false;
  // Keeps the element alive past the erase, so that its parent pointer can still be read and
  // cleared.
  std::shared_ptr<Element> removed = std::move(it->element);
  elements.erase(it);
  // The same element can sit in several records, for example after two calls of append_ref. Its
  // parent is cleared only when no other record here holds it.
  if (removed->parent_lattice == this && find_element(removed.get()) == elements.end())
    removed->parent_lattice = nullptr;
  return true;
}

bool Lattice::replace_element(const Element *old_element, std::shared_ptr<Element> e)
{
  auto it = find_element(old_element);
  if (it == elements.end() || !e)
    return false;
  // Replacing an element by itself succeeds without touching anything.
  if (e.get() == old_element)
    return true;
  refuse_insertion(*this, *e, "Lattice::replace_element");
  std::shared_ptr<Element> old = it->element;
  adopt(*e);
  // The newcomer takes over the old name, and the record keeps its offset and design, so the place
  // in the line stays the same for name lookups and alignment.
  e->name = old->name;
  it->element = std::move(e);
  if (old->parent_lattice == this && find_element(old.get()) == elements.end())
    old->parent_lattice = nullptr;
  return true;
}

// Common part of insert_element and insert_element_after. It returns false, with the line
// unchanged, when the neighbour is not found, the element is null or the offsets are rejected.
bool Lattice::insert_next_to(const Element *at, bool after, std::shared_ptr<Element> e, double x, double y,
                             double z, double roll, double pitch, double yaw, const std::string &reference)
{
  auto it = find_element(at);
  if (it == elements.end() || !e)
    return false;
  refuse_insertion(*this, *e, "Lattice::insert_element");
  Offset offset;
  if (!offset.set_offsets(e->get_length(), x, y, z, roll, pitch, yaw, reference))
    return false;
  adopt(*e);
  // The iterator from find_element is still valid, because nothing has changed the vector since
  // the search.
  elements.insert(after ? it + 1 : it, {offset, std::move(e), offset});
  return true;
}

bool Lattice::insert_element(const Element *before, std::shared_ptr<Element> e, double x, double y, double z,
                             double roll, double pitch, double yaw, const std::string &reference)
{
  return insert_next_to(before, false, std::move(e), x, y, z, roll, pitch, yaw, reference);
}

bool Lattice::insert_element_after(const Element *after, std::shared_ptr<Element> e, double x, double y, double z,
                                   double roll, double pitch, double yaw, const std::string &reference)
{
  return insert_next_to(after, true, std::move(e), x, y, z, roll, pitch, yaw, reference);
}

// ---- queries ----

std::vector<double> Lattice::record_lengths() const
{
  std::vector<double> lengths;
  lengths.reserve(elements.size());
  for (const auto &r : elements)
    lengths.push_back(r.element->get_length());
  return lengths;
}

double Lattice::get_length() const
{
  // The same running sum as the kick schedule, so both agree to the bit.
  double L = 0.0;
  for (const auto &r : elements)
    L += r.element->get_length();
  return L;
}

std::shared_ptr<Element> Lattice::get_element(size_t i) const
{
  if (i >= elements.size())
    throw std::out_of_range("error: index out of range");
  return elements[i].element;
}

MatrixNd Lattice::get_lost_particles() const
{
  // One row per lost particle in a fixed column order; the position of the loss is in column 6 and
  // the id, converted to double, in column 10.
  MatrixNd M(lost_particles.size(), 11);
  for (size_t i = 0; i < lost_particles.size(); ++i) {
    const Particle &p = lost_particles[i];
    double *row = M.row_data(i);
    row[0] = p.x;
    row[1] = p.xp;
    row[2] = p.y;
    row[3] = p.yp;
    row[4] = p.t;
    row[5] = p.Pc;
    row[6] = p.S_lost;
    row[7] = p.mass;
    row[8] = p.Q;
    row[9] = p.N;
    row[10] = double(p.id);
  }
  return M;
}

std::vector<MatrixNd> Lattice::get_transport_table(const char *format) const
{
  return transport_table.get_transport_table(format);
}

std::vector<Beam> Lattice::get_beam_at_screens() const
{
  // The collector is filled by a const walk over this lattice, which descends into nested lattices
  // as well.
  ScreenCollector collector(ScreenCollector::BEAMS, this);
  accept_(collector);
  return collector.get_beams();
}

std::vector<Bunch6d> Lattice::get_bunch_at_screens() const
{
  ScreenCollector collector(ScreenCollector::BUNCHES, this);
  accept_(collector);
  return collector.get_bunches();
}

std::vector<std::shared_ptr<Screen>> Lattice::get_screens() const { return get_elements<Screen>(); }
std::vector<std::shared_ptr<Drift>> Lattice::get_drifts() const { return get_elements<Drift>(); }
std::vector<std::shared_ptr<Quadrupole>> Lattice::get_quadrupoles() const { return get_elements<Quadrupole>(); }
std::vector<std::shared_ptr<Multipole>> Lattice::get_multipoles() const { return get_elements<Multipole>(); }
std::vector<std::shared_ptr<Corrector>> Lattice::get_correctors() const { return get_elements<Corrector>(); }
std::vector<std::shared_ptr<Sextupole>> Lattice::get_sextupoles() const { return get_elements<Sextupole>(); }
std::vector<std::shared_ptr<SBend>> Lattice::get_sbends() const { return get_elements<SBend>(); }

std::vector<std::shared_ptr<Element>> Lattice::get_elements_by_name(const char *pattern) const
{
  std::vector<std::shared_ptr<Element>> found;
  if (!pattern)
    return found;
  for (const auto &r : elements) {
    // fnmatch returns 0 for a match and takes shell patterns: "Q*" finds "Q1" but not "BQ1".
    if (fnmatch(pattern, r.element->name.c_str(), 0) == 0)
      found.push_back(r.element);
    // A nested lattice is searched whether or not its own name matched. Results follow the line,
    // with a matching lattice ahead of its contents; an element held by two records appears twice.
    if (auto nested = std::dynamic_pointer_cast<Lattice>(r.element)) {
      auto more = nested->get_elements_by_name(pattern);
      found.insert(found.end(), more.begin(), more.end());
    }
  }
  return found;
}

std::vector<Lattice::Element_3d *> Lattice::recursive_get_elements_3d()
{
  // The pointers refer to entries inside the record vectors. Adding or removing records can leave
  // them dangling, so they should not be kept across edits.
  std::vector<Element_3d *> all;
  for (auto &r : elements) {
    all.push_back(&r);
    if (auto nested = std::dynamic_pointer_cast<Lattice>(r.element)) {
      auto more = nested->recursive_get_elements_3d();
      all.insert(all.end(), more.begin(), more.end());
    }
  }
  return all;
}

std::vector<const Lattice::Element_3d *> Lattice::recursive_get_elements_3d() const
{
  std::vector<const Element_3d *> all;
  for (const auto &r : elements) {
    all.push_back(&r);
    if (auto nested = std::dynamic_pointer_cast<const Lattice>(r.element)) {
      auto more = nested->recursive_get_elements_3d();
      all.insert(all.end(), more.begin(), more.end());
    }
  }
  return all;
}

// ---- reference times, step counts, sizes, field ----

void Lattice::set_t0(double t0)
{
  // A time that is not finite is refused before the loop, so no field takes it.
  if (!finite_inputs::accept(std::isfinite(t0), "Lattice::set_t0()"))
    return;
  for (const auto &field : get_elements<TimeDependent_Field>())
    field->set_t0(t0);
}

void Lattice::unset_t0()
{
  for (const auto &field : get_elements<TimeDependent_Field>())
    field->unset_t0();
}

void Lattice::set_tt_nsteps(int N)
{
  TransportTable::checked_samples(N, "Lattice::set_tt_nsteps");
  const int M = int(std::min<size_t>(elements.size(), INT_MAX));
  // The lattice takes up to one sample per element, and the rest is shared out by length. With N =
  // 10, four elements and a 2 m line, the lattice takes 4 and a 0.5 m element gets 0.5 * 6 / 2 =
  // 1.5, cut to 1. Because of the rounding down, the total can be less than N.
  tt_nsteps = std::min(N, M);
  const double L = get_length();
  for (auto &r : elements)
    r.element->set_tt_nsteps(N <= M ? 0 : step_count(r.element->get_length() * double(N - M) / L));
}

void Lattice::set_sc_nsteps(int N)
{
  if (!count_accepted(N, "Lattice::set_sc_nsteps()"))
    return;
  // Lattice kicks fall on element boundaries, so there can be no more of them than elements. A
  // refused count leaves the earlier setting in place.
  if (N > 0 && size_t(N) > elements.size()) {
    VRL::error() << "Lattice::set_sc_nsteps(N) requires N <= Lattice::size(). If you need N > size(), consider "
                    "using Lattice::distribute_sc_nsteps(N) instead.\n";
    return;
  }
  sc_nsteps = N;
  // The lattice's own kicks replace those inside the elements; leaving the element counts would
  // apply space charge twice.
  for (auto &r : elements)
    r.element->set_sc_nsteps(0);
}

void Lattice::set_cfx_nsteps(int N)
{
  if (!count_accepted(N, "Lattice::set_cfx_nsteps()"))
    return;
  if (N > 0 && size_t(N) > elements.size()) {
    VRL::error() << "Lattice::set_cfx_nsteps(N) requires N <= Lattice::size(). If you need N > size(), consider "
                    "using Lattice::distribute_cfx_nsteps(N) instead.\n";
    return;
  }
  cfx_nsteps = N;
}

void Lattice::distribute_sc_nsteps(int N)
{
  if (N <= 0 || size_t(N) <= elements.size()) {
    VRL::error() << "Lattice::distribute_sc_kicks(N) requires N > Lattice::size().\n";
    return;
  }
  // The counts are complete before sc_nsteps is cleared, so a refusal while computing them changes
  // nothing.
  const std::vector<int> counts = distributed_counts(N, "Lattice::distribute_sc_nsteps");
  // From here the elements do the kicks, so the lattice's own count is set to 0.
  sc_nsteps = 0;
  for (size_t i = 0; i < elements.size(); ++i)
    elements[i].element->set_sc_nsteps(counts[i]);
}

void Lattice::distribute_cfx_nsteps(int N)
{
  if (N <= 0 || size_t(N) <= elements.size()) {
    VRL::error() << "Lattice::distribute_cfx_kicks(N) requires N > Lattice::size().\n";
    return;
  }
  const std::vector<int> counts = distributed_counts(N, "Lattice::distribute_cfx_nsteps");
  for (size_t i = 0; i < elements.size(); ++i)
    elements[i].element->set_cfx_nsteps(counts[i]);
}

std::vector<int> Lattice::distributed_counts(int N, const char *where) const
{
  // Every count is checked before any element takes one.
  TransportTable::checked_samples(N, where, "kick steps");
  std::vector<int> counts;
  counts.reserve(elements.size());
  const double L = get_length();
  // Each count is the element's share by length, rounded down: for N = 100 on a 4 m line, a 0.5 m
  // element gets 12 from 12.5. An element without length gets 0, and the sum can fall short of N.
  for (const auto &r : elements)
    counts.push_back(TransportTable::checked_samples(step_count(r.element->get_length() * double(N) / L), where, "kick steps"));
  return counts;
}

void Lattice::set_width(double w)
{
  // NaN fails this comparison and is refused, while 0 and infinity pass.
  if (!finite_inputs::accept(w >= 0.0, "Lattice::set_width()", "a size of at least 0 m"))
    return;
  for (auto &r : elements)
    r.element->set_width(w);
}

void Lattice::set_height(double h)
{
  if (!finite_inputs::accept(h >= 0.0, "Lattice::set_height()", "a size of at least 0 m"))
    return;
  for (auto &r : elements)
    r.element->set_height(h);
}

double Lattice::get_width() const
{
  // The first element answers for the whole line, and an empty line has no limit.
  return elements.empty() ? std::numeric_limits<double>::infinity() : elements.front().element->get_width();
}

double Lattice::get_height() const
{
  return elements.empty() ? std::numeric_limits<double>::infinity() : elements.front().element->get_height();
}

std::pair<StaticVector<3>, StaticVector<3>> Lattice::get_field(double x, double y, double z, double t) const
{
  StaticVector<3> E(0.0, 0.0, 0.0), B(0.0, 0.0, 0.0);
  // Half-open windows, so a point on a boundary belongs to one element only;
  // the exit itself belongs to the last element with a length.
  size_t last = elements.size();
  // Searches from the end for the last element with a length. If there is none, last stays at
  // size() and the exit rule below applies to no element.
  for (size_t i = elements.size(); i-- > 0;)
    if (elements[i].element->get_length() > 0.0) {
      last = i;
      break;
    }
  double S_e = 0.0;  // mm
  for (size_t i = 0; i < elements.size(); ++i) {
    const Element &e = *elements[i].element;
    const double L_e = 1000.0 * e.get_length();
    const double S_end = S_e + L_e;
    // For elements of 1 m and 0.5 m the windows are [0, 1000) and [1000, 1500] mm. A point at z =
    // 1000 is asked of the second element alone, at its local z = 0. An element without length has
    // an empty window and adds nothing.
    if (S_e <= z && (z < S_end || (i == last && z == S_end))) {
      const auto f = e.get_field(x, y, z - S_e, t);
      E += f.first;
      B += f.second;
    }
    S_e = S_end;
  }
  return {E, B};
}

void Lattice::collect_user_fields(std::vector<const UserField *> &fields) const
{
  // A nested lattice runs this same loop on its own records, so UserFieldScope also reaches the
  // user fields inside it.
  for (const auto &r : elements)
    r.element->collect_user_fields(fields);
}

// ---- visiting ----

void Lattice::accept_(Visitor &v)
{
  // The lattice is visited before its elements. A nested lattice does the same in its turn, so the
  // walk is depth first in line order.
  v.visit(this);
  // An index is used, with the size read again at each turn, because a visitor that edits the
  // lattice would invalidate iterators.
  for (size_t i = 0; i < elements.size(); ++i) {
    // Asked before each element, including the first, so a visitor can end the walk at the lattice
    // itself. Outer lattices ask again when a nested one returns, which ends the walk at their
    // level too.
    if (v.should_stop())
      return;
    std::shared_ptr<Element> e = elements[i].element;  // alive even if the visitor edits the lattice
    e->accept_(v);
  }
}

void Lattice::accept_(ConstVisitor &v) const
{
  v.visit(this);
  for (size_t i = 0; i < elements.size(); ++i) {
    if (v.should_stop())
      return;
    std::shared_ptr<const Element> e = elements[i].element;
    e->accept_(v);
  }
}
