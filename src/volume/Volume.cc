// Construction, copies, placement, the field sum and the plain accessors of
// a Volume.
#include "vireloc/volume/Volume.hh"

#include <cmath>
#include <stdexcept>

#include "vireloc/elements/Boundless.hh"
#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/ConstVisitor.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/TimeDependent_Field.hh"
#include "vireloc/elements/Visitor.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/lattice/nesting.hh"
#include "vireloc/runtime/VRL.hh"
#include "plain_block.hh"

namespace {

const char *const bad_reference = "argument 'reference' must be either 'entrance', 'center', or 'exit'\n";

// The entrance frame of a thing of length L (m) placed at (x, y, z) m with
// the given angles about the given reference point.
Frame placement_frame(double L, double x, double y, double z, double roll, double pitch, double yaw,
                      const std::string &reference)
{
  // Positions arrive in metres while frames are kept in mm, hence the factor 1000 here and the 500
  // for half a length. Frame takes yaw before pitch, the reverse of this function's own argument
  // order. An unknown reference is reported and the thing is then placed by its entrance.
  Frame F(1000.0 * x, 1000.0 * y, 1000.0 * z, roll, yaw, pitch);
  double back = 0.0;
  if (reference == "center")
    back = 500.0 * L;
  else if (reference == "exit")
    back = 1000.0 * L;
  else if (reference != "entrance")
    VRL::error() << bad_reference;
  // The shift runs along the thing's own axis, not the volume's z. For L = 2 and "center" the
  // origin moves 1000 mm backwards along local z, which leaves the middle at the requested point.
  if (back != 0.0)
    F.origin = StaticVector<3>(F.origin) + F.rotation.rotate(StaticVector<3>(0.0, 0.0, -back));
  return F;
}

// The frame at local (0, 0, Lmm) of F, with F's rotation.
Frame straight_exit(const Frame &F, double Lmm)
{
  return Frame(Vector3d(StaticVector<3>(F.origin) + F.rotation.rotate(StaticVector<3>(0.0, 0.0, Lmm))), F.rotation);
}

// The sign tells on which side of F's plane p lies: negative is before it, positive behind it.
double local_z(const Frame &F, const StaticVector<3> &p) { return F.from_parent(p)[2]; }

// Whether container is target or holds it, through volumes and lattices.
bool contains(const Element *container, const Element *target)
{
  if (container == target)
    return true;
  // Bpms are kept apart from the other elements, so both lists have to be searched. The recursion
  // relies on containers never holding themselves; a cycle could keep it from ending.
  if (auto v = dynamic_cast<const Volume *>(container)) {
    for (const auto &r : v->get_records())
      if (contains(r.element.get(), target))
        return true;
    for (const auto &r : v->get_bpm_records())
      if (contains(r.element.get(), target))
        return true;
  } else if (auto l = dynamic_cast<const Lattice *>(container)) {
    for (const auto &r : l->get_records())
      if (contains(r.element.get(), target))
        return true;
  }
  return false;
}

}  // namespace

// ---- records ----

Volume::Placed_element::Placed_element(const Frame &p, std::shared_ptr<Element> e)
    : Placed_element(p, Offset(), std::move(e))
{
}

// e must not be null, since its length is read here. The type flags and the length in mm are
// cached, so a record does not notice when its element's length changes later.
Volume::Placed_element::Placed_element(const Frame &p, const Offset &o, std::shared_ptr<Element> e)
    : placement(p), offset(o), element(std::move(e))
{
  boundless = dynamic_cast<const Boundless *>(element.get()) != nullptr;
  drift = dynamic_cast<const Drift *>(element.get()) != nullptr;
  length = 1000.0 * element->get_length();
  update_effective();
}

// Asked of the field itself, so that a field given to a placed Drift, or
// taken back to zero, is seen at the next lookup.
bool Volume::Placed_element::fieldless() const
{
  return drift && static_cast<const Drift *>(element.get())->is_field_free();
}

// Has to run after any change of placement or offset. The offset is applied in the placement's own
// frame, and rot caches the resulting rotation with the local axes as its columns: rot turns a
// local vector into the volume's frame, its transpose does the reverse.
void Volume::Placed_element::update_effective()
{
  effective = placement;
  effective *= offset;
  for (int j = 0; j < 3; ++j) {
    StaticVector<3> axis(0.0, 0.0, 0.0);
    axis[j] = 1.0;
    const StaticVector<3> c = effective.rotation.rotate(axis);
    for (int i = 0; i < 3; ++i)
      rot[i][j] = c[i];
  }
}

// ---- construction, copies, lifetime ----

Volume::Volume() = default;

Volume::Volume(const Volume &other) : Element(other), TrackingOptions(other) { copy_from(other); }

Volume &Volume::operator=(const Volume &other)
{
  // Needed for more than speed: the lists are emptied below before other is read, so a
  // self-assignment would lose every element.
  if (this == &other)
    return *this;
  Element::operator=(other);
  TrackingOptions::operator=(other);
  // other may be held by one of the records released here: keep them until
  // the copies are made.
  std::vector<Placed_element> old_elements, old_bpms;
  old_elements.swap(elements);
  old_bpms.swap(bpms);
  copy_from(other);
  // The old elements may live on through other owners, so their link to this volume is cut. One
  // that has meanwhile been placed in another volume has that as its parent and is left alone.
  for (auto *list : {&old_elements, &old_bpms})
    for (auto &r : *list)
      if (r.element->parent_volume == this)
        r.element->parent_volume = nullptr;
  return *this;
}

// Clones the elements so that the two volumes share none, and makes this volume the parent of the
// clones. The base classes are copied by the callers. A new data member has to be added here too,
// or copies would silently lack it.
void Volume::copy_from(const Volume &other)
{
  auto clone_records = [this](const std::vector<Placed_element> &from, std::vector<Placed_element> &to) {
    std::vector<Placed_element> copies;
    copies.reserve(from.size());
    for (const auto &r : from) {
      // Copying the record brings along the pose, the cached matrix and the flags; only the
      // element pointer needs replacing.
      Placed_element c = r;
      c.element = r.element->clone();
      c.element->parent_volume = this;
      copies.push_back(std::move(c));
    }
    to = std::move(copies);
  };
  clone_records(other.elements, elements);
  clone_records(other.bpms, bpms);
  s0 = other.s0;
  s1 = other.s1;
  tt_screens = other.tt_screens;
  length = other.length;
  transport_table = other.transport_table;
  beam_at_s0 = other.beam_at_s0;
  beam_at_s1 = other.beam_at_s1;
  beam_at_screens = other.beam_at_screens;
  beam_at_tt_screens = other.beam_at_tt_screens;
  lost_particles = other.lost_particles;
  cfx_scratch = other.cfx_scratch;
  static_Efield = other.static_Efield;
  static_Bfield = other.static_Bfield;
}

// Elements are shared and can outlive the volume, so a parent pointer left behind would dangle.
// The comparison spares elements whose parent is now another volume.
void Volume::release_elements()
{
  for (auto *list : {&elements, &bpms})
    for (auto &r : *list)
      if (r.element && r.element->parent_volume == this)
        r.element->parent_volume = nullptr;
}

Volume::~Volume() { release_elements(); }

std::shared_ptr<Element> Volume::clone() const { return clone_of(*this); }

// The links must be cut while the records still exist, as release_elements() walks them. The
// planes return to default frames, from which grow_planes() starts again; tracking options, static
// fields and a fixed length are kept.
void Volume::clear()
{
  release_elements();
  elements.clear();
  bpms.clear();
  tt_screens.clear();
  clear_results();
  s0 = Frame();
  s1 = Frame();
}

void Volume::clear_results()
{
  transport_table.clear();
  beam_at_s0.clear();
  beam_at_s1.clear();
  beam_at_screens.clear();
  beam_at_tt_screens.clear();
  lost_particles.clear();
}

// ---- placement ----

bool Volume::holds(const Element *c) const { return contains(this, c); }

// The answer can only be false: an insertion is stopped by an exception from the check or not at
// all. Callers therefore ask before they change anything.
bool Volume::refuses(const Element *c) const
{
  nesting::check_insertion(*this, *c, "Volume", "Volume::add_ref");
  return false;
}

// Widens the volume to take in a new element and never shrinks it. With both planes unturned at z
// = 0, an element from 100 to 300 mm moves only s1, to 300, while one from -50 to 0 moves only s0,
// to -50. The whole frame is taken over, so a tilted element tilts the plane as well.
void Volume::grow_planes(const Frame &entrance, const Frame &exit)
{
  if (local_z(s0, entrance.origin) < 0.0)
    s0 = entrance;
  if (local_z(s1, exit.origin) > 0.0)
    s1 = exit;
}

// The planes grow by the nominal frames, so an offset does not move them. The element's parent
// becomes this volume, even if it had another one before.
void Volume::place(const Frame &entrance, const Frame &exit, const Offset &offset, std::shared_ptr<Element> e)
{
  grow_planes(entrance, exit);
  e->parent_volume = this;
  Placed_element record(entrance, offset, e);
  // Since the field sum walks only elements, a Bpm in its own list adds neither field nor wall to
  // it.
  if (dynamic_cast<const Bpm *>(e.get()))
    bpms.push_back(std::move(record));
  else
    elements.push_back(std::move(record));
}

void Volume::add_ref(std::shared_ptr<Element> e, double x, double y, double z, double roll, double pitch, double yaw,
                     const std::string &reference)
{
  if (!e) {
    VRL::error() << "Volume::add_ref() needs an element.\n";
    return;
  }
  // Containers placed as one element still may not hold this volume.
  if (refuses(e.get()))
    return;
  const double L = e->get_length();
  const Frame F = placement_frame(L, x, y, z, roll, pitch, yaw, reference);
  place(F, straight_exit(F, 1000.0 * L), Offset(), std::move(e));
}

void Volume::add_ref(std::shared_ptr<Lattice> l, double x, double y, double z, double roll, double pitch, double yaw,
                     const std::string &reference)
{
  if (!l) {
    VRL::error() << "Volume::add_ref() needs a lattice.\n";
    return;
  }
  if (refuses(l.get()))
    return;
  Frame F = placement_frame(l->get_length(), x, y, z, roll, pitch, yaw, reference);
  const Lattice::records_type records = l->get_records();  // a copy: placing cannot disturb the walk
  for (const auto &r : records) {
    Frame G = F;
    // A bend's exit is turned against its entrance, so whatever follows must start from get_s1()
    // and not from a straight continuation.
    if (auto bend = dynamic_cast<const SBend *>(r.element.get()))
      G *= bend->get_s1();
    else
      G = straight_exit(F, 1000.0 * r.element->get_length());
    // The exit becomes the next entrance: elements of 0.5 m and 1 m start at 0 and 500 mm. The
    // offset goes into the record alone, so a misaligned element does not shift those after it.
    place(F, G, r.offset, r.element);
    F = G;
  }
}

void Volume::add_ref(std::shared_ptr<Volume> v, double x, double y, double z, double roll, double pitch, double yaw,
                     const std::string &reference)
{
  if (!v) {
    VRL::error() << "Volume::add_ref() needs a volume.\n";
    return;
  }
  if (refuses(v.get()))
    return;
  const Frame F = placement_frame(v->get_length(), x, y, z, roll, pitch, yaw, reference);
  // The inner volume is dissolved: its elements and Bpms become direct records of this one, each
  // at F followed by its own placement. The elements are shared with v, but their parent is from
  // now on this volume.
  std::vector<Placed_element> records = v->elements;  // a copy, whatever placing does
  records.insert(records.end(), v->bpms.begin(), v->bpms.end());
  for (const auto &r : records) {
    Frame P = F;
    P *= r.placement;
    place(P, straight_exit(P, r.length), Offset(), r.element);
  }
}

void Volume::add(std::shared_ptr<const Element> e, double x, double y, double z, double roll, double pitch,
                 double yaw, const std::string &reference)
{
  if (!e) {
    VRL::error() << "Volume::add() needs an element.\n";
    return;
  }
  // Only the clone is placed, so later changes to the caller's element do not reach the volume.
  add_ref(e->clone(), x, y, z, roll, pitch, yaw, reference);
}

void Volume::add(std::shared_ptr<const Lattice> l, double x, double y, double z, double roll, double pitch,
                 double yaw, const std::string &reference)
{
  if (!l) {
    VRL::error() << "Volume::add() needs a lattice.\n";
    return;
  }
  // A lattice whose records are clones without a parent lattice.
  auto copy = std::make_shared<Lattice>(*l);
  // The copied lattice dies when this function returns while its elements live on in the volume,
  // so a link back to it would dangle.
  for (auto &r : copy->get_records())
    r.element->set_parent_lattice(nullptr);
  add_ref(copy, x, y, z, roll, pitch, yaw, reference);
}

void Volume::add(std::shared_ptr<const Volume> v, double x, double y, double z, double roll, double pitch,
                 double yaw, const std::string &reference)
{
  if (!v) {
    VRL::error() << "Volume::add() needs a volume.\n";
    return;
  }
  // The copy is destroyed on return. By then place() has made this volume the parent of its
  // elements, so the destructor's release_elements() skips them and their new link survives.
  auto copy = std::make_shared<Volume>(*v);
  add_ref(copy, x, y, z, roll, pitch, yaw, reference);
}

// The index counts the elements without the Bpms, and it shifts down when an earlier element is
// removed.
std::shared_ptr<Element> Volume::get_element(size_t i) const
{
  if (i >= elements.size())
    throw std::out_of_range("error: index out of range");
  return elements[i].element;
}

// Erases the first record that holds e; an element placed twice needs a second call. Bpms are not
// searched, and s0 and s1 stay where they are. If the record was the last owner, e is dangling
// afterwards.
bool Volume::remove_element(const Element *e)
{
  for (auto it = elements.begin(); it != elements.end(); ++it)
    if (it->element.get() == e) {
      elements.erase(it);
      return true;
    }
  return false;
}

bool Volume::replace_element(const Element *e, std::shared_ptr<Element> other)
{
  if (!other)
    return false;
  for (auto &r : elements)
    if (r.element.get() == e) {
      if (refuses(other.get()))
        return false;
      other->parent_volume = this;
      // The name has to be taken over before the record is overwritten, since that may destroy e.
      if (other.get() != e)
        other->set_name(e->get_name());
      r.element = std::move(other);
      // fieldless() casts to Drift on the strength of this flag alone, so it must follow the new
      // element's type.
      r.drift = dynamic_cast<const Drift *>(r.element.get()) != nullptr;
      return true;
    }
  return false;
}

// ---- length, reference times ----

double Volume::get_length() const
{
  // A NaN length means that none was fixed; the length is then the straight distance between the
  // plane origins, in metres. Origins at (0, 0, 0) and (300, 0, 400) mm give 0.5 m.
  if (!std::isnan(length))
    return length;
  const StaticVector<3> d = StaticVector<3>(s1.origin) - StaticVector<3>(s0.origin);
  return std::hypot(d[0], d[1], d[2]) / 1000.0;
}

void Volume::set_t0(double t0)
{
  if (!finite_inputs::accept(std::isfinite(t0), "Volume::set_t0()"))
    return;
  for (auto &r : elements)
    if (auto f = dynamic_cast<TimeDependent_Field *>(r.element.get()))
      f->set_t0(t0);
}

void Volume::unset_t0()
{
  for (auto &r : elements)
    if (auto f = dynamic_cast<TimeDependent_Field *>(r.element.get()))
      f->unset_t0();
}

bool Volume::needs_autophase() const
{
  for (const auto &r : elements)
    if (r.element->needs_autophase())
      return true;
  return false;
}

void Volume::collect_user_fields(std::vector<const UserField *> &fields) const
{
  for (const auto &r : elements)
    r.element->collect_user_fields(fields);
}

// ---- field ----

namespace {

// The point (x, y, z) in the frame of the placed element r, local z first
// (most elements are rejected by it alone): false when the element is not
// asked there (outside its length and not boundless); `inside` tells
// whether the point lies within its length.
inline bool local_point(const Volume::Placed_element &r, double x, double y, double z, double &ux, double &uy, double &uz,
                        bool &inside)
{
  const double dx = x - r.effective.origin.x;
  const double dy = y - r.effective.origin.y;
  const double dz = z - r.effective.origin.z;
  uz = r.rot[0][2] * dx + r.rot[1][2] * dy + r.rot[2][2] * dz;
  // The range is half open, so for two unturned elements that meet at 500 mm, a point at exactly
  // 500 belongs to the second alone and the fields are not added twice. A NaN coordinate counts as
  // outside.
  inside = uz >= 0.0 && uz < r.length;
  if (!inside && !r.boundless)
    return false;
  ux = r.rot[0][0] * dx + r.rot[1][0] * dy + r.rot[2][0] * dz;
  uy = r.rot[0][1] * dx + r.rot[1][1] * dy + r.rot[2][1] * dz;
  return true;
}

}  // namespace

// Starts from the static field and adds each element's contribution, turned back into the volume's
// frame. NaN in all six components is the sign for a lost particle, and the first element that
// loses the point ends the sum.
std::pair<StaticVector<3>, StaticVector<3>> Volume::get_field(double x, double y, double z, double t) const
{
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  double E[3] = {static_Efield[0], static_Efield[1], static_Efield[2]};
  double B[3] = {static_Bfield[0], static_Bfield[1], static_Bfield[2]};
  const auto lost = [] {
    return std::make_pair(StaticVector<3>(nan, nan, nan), StaticVector<3>(nan, nan, nan));
  };
  for (const auto &r : elements) {
    double ux, uy, uz;
    bool inside;
    if (!local_point(r, x, y, z, ux, uy, uz, inside))
      continue;
    // The wall acts only within the length, even where a boundless element's field reaches
    // further. It is tested before fieldless(), because a drift without a field can still stop a
    // particle.
    if (inside && !r.element->is_point_inside_aperture(ux, uy))
      return lost();
    if (r.fieldless())
      continue;
    const auto f = r.element->get_field(ux, uy, uz, t);
    const StaticVector<3> &El = f.first, &Bl = f.second;
    // A NaN anywhere marks the point lost (a map can be finite in Ex and NaN elsewhere).
    if (std::isnan(El[0] + El[1] + El[2] + Bl[0] + Bl[1] + Bl[2]))
      return lost();
    if (El[0] == 0.0 && El[1] == 0.0 && El[2] == 0.0 && Bl[0] == 0.0 && Bl[1] == 0.0 && Bl[2] == 0.0)
      continue;  // a drift, or a field that vanishes here: nothing to turn
    for (int i = 0; i < 3; ++i) {
      E[i] += r.rot[i][0] * El[0] + r.rot[i][1] * El[1] + r.rot[i][2] * El[2];
      B[i] += r.rot[i][0] * Bl[0] + r.rot[i][1] * Bl[1] + r.rot[i][2] * Bl[2];
    }
  }
  return {StaticVector<3>(E[0], E[1], E[2]), StaticVector<3>(B[0], B[1], B[2])};
}

// Follows the rules of get_field() for n points at one time t. E and B each hold three columns of
// n values, which are overwritten and not added to. The points go through in pieces: 130 of them
// make 64, 64 and 2.
void Volume::get_fields(size_t n, const double *x, const double *y, const double *z, double t, double *const E[3],
                        double *const B[3]) const
{
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const volume_steps::PlainBlockKernels &K = volume_steps::plain_block_kernels();
  // In pieces that the stack holds: each point's local coordinates, its
  // place in the piece, and whether it is lost already.
  constexpr size_t piece = 64;
  double ux[piece], uy[piece], uz[piece], lx[piece], ly[piece], lz[piece];
  // One byte is enough for positions below 64; a piece of more than 256 points would make these
  // wrap.
  uint8_t index[piece];
  int64_t lost[piece], in[piece];
  double El[3][piece], Bl[3][piece];
  double *const Ec[3] = {El[0], El[1], El[2]}, *const Bc[3] = {Bl[0], Bl[1], Bl[2]};
  for (size_t p0 = 0; p0 < n; p0 += piece) {
    const size_t m = std::min(piece, n - p0);
    double *const Ep[3] = {E[0] + p0, E[1] + p0, E[2] + p0}, *const Bp[3] = {B[0] + p0, B[1] + p0, B[2] + p0};
    for (size_t c = 0; c < 3; ++c)
      for (size_t k = 0; k < m; ++k) {
        Ep[c][k] = static_Efield[c];
        Bp[c][k] = static_Bfield[c];
      }
    for (size_t k = 0; k < m; ++k)
      lost[k] = 0;
    for (const auto &r : elements) {
      const bool fieldless = r.fieldless();
      const Aperture &wall = r.element->get_aperture();
      const bool walled = wall.is_active();
      // local_point's coordinates of every point of the piece.
      const double origin[3] = {r.effective.origin.x, r.effective.origin.y, r.effective.origin.z};
      K.local_points(m, x + p0, y + p0, z + p0, origin, r.rot, r.length, lx, ly, lz, in);
      // The entries of in count as 1 or 0, so their sum reaches m only if the whole piece is
      // within the length.
      int64_t inside = 0, gone = 0;
      for (size_t k = 0; k < m; ++k) {
        inside += in[k];
        gone += lost[k];
      }
      // Every point held (none lost, all inside or the element boundless, no wall).
      size_t held = !walled && !fieldless && gone == 0 && (r.boundless || size_t(inside) == m) ? m : 0;
      // Skipped when every point is held already. Otherwise the points to ask are packed to the
      // front: if points 0, 2 and 3 of four qualify, held is 3 and index is 0, 2, 3, so result 1
      // belongs to point 2.
      for (size_t k = 0; k < m && held < m; ++k) {
        if (lost[k] || !(in[k] || r.boundless))
          continue;
        // As in get_field(), the wall comes before the test for a field, so a drift with an
        // aperture still loses points.
        if (walled && in[k] && !wall.is_point_inside(lx[k], ly[k])) {
          lost[k] = 1;
          continue;
        }
        if (fieldless)
          continue;
        ux[held] = lx[k];
        uy[held] = ly[k];
        uz[held] = lz[k];
        index[held++] = uint8_t(k);
      }
      if (held == 0)
        continue;
      // All points of the piece held: their coordinates as they are, and the
      // sum as columns (a NaN field loses the point, a zero one adds nothing).
      const bool all = held == m;
      // Packing can also end with held equal to m; ux then has the same values as lx, so the
      // unpacked columns serve both cases.
      r.element->get_fields(held, all ? lx : ux, all ? ly : uy, all ? lz : uz, t, Ec, Bc);
      if (all) {
        K.add_fields(m, r.rot, Ec, Bc, Ep, Bp, lost);
        continue;
      }
      for (size_t h = 0; h < held; ++h) {
        const size_t k = index[h];
        const double e[3] = {El[0][h], El[1][h], El[2][h]}, b[3] = {Bl[0][h], Bl[1][h], Bl[2][h]};
        if (std::isnan(e[0] + e[1] + e[2] + b[0] + b[1] + b[2])) {
          lost[k] = 1;
          continue;
        }
        if (e[0] == 0.0 && e[1] == 0.0 && e[2] == 0.0 && b[0] == 0.0 && b[1] == 0.0 && b[2] == 0.0)
          continue;
        for (int c = 0; c < 3; ++c) {
          Ep[c][k] += r.rot[c][0] * e[0] + r.rot[c][1] * e[1] + r.rot[c][2] * e[2];
          Bp[c][k] += r.rot[c][0] * b[0] + r.rot[c][1] * b[1] + r.rot[c][2] * b[2];
        }
      }
    }
    // NaN is written only after the last element. Until then lost marks the point, whose partial
    // sums are overwritten here whatever they contain.
    for (size_t k = 0; k < m; ++k)
      if (lost[k])
        for (size_t c = 0; c < 3; ++c)
          Ep[c][k] = Bp[c][k] = nan;
  }
}

// ---- visitors ----

void Volume::accept_(Visitor &visitor) { visitor.visit(this); }
void Volume::accept_(ConstVisitor &visitor) const { visitor.visit(this); }

// ---- results of the last run ----

MatrixNd Volume::get_lost_particles() const
{
  // One row per particle, in the order the losses were stored. The id becomes a double, which is
  // exact for integers up to 2^53.
  MatrixNd M(lost_particles.size(), 11);
  size_t i = 0;
  for (const auto &p : lost_particles) {
    const double row[11] = {p.X, p.Px, p.Y, p.Py, p.Z, p.Pz, p.t_lost, p.mass, p.Q, p.N, double(p.id)};
    for (size_t j = 0; j < 11; ++j)
      M(i, j) = row[j];
    ++i;
  }
  return M;
}

namespace {
Bunch6d first_bunch(const Beam &beam) { return beam.empty() ? Bunch6d() : beam.front(); }
std::vector<Bunch6d> first_bunches(const std::vector<Beam> &beams)
{
  // Empty beams are left out, so an index here need not be the screen's: if only screens 0 and 2
  // were hit, entry 1 belongs to screen 2.
  std::vector<Bunch6d> out;
  for (const auto &b : beams)
    if (!b.empty())
      out.push_back(b.front());
  return out;
}
}  // namespace

Bunch6d Volume::get_bunch_at_s0() const { return first_bunch(beam_at_s0); }
Bunch6d Volume::get_bunch_at_s1() const { return first_bunch(beam_at_s1); }
std::vector<Bunch6d> Volume::get_bunch_at_screens() const { return first_bunches(beam_at_screens); }
std::vector<Bunch6d> Volume::get_bunch_at_tt_screens() const { return first_bunches(beam_at_tt_screens); }

std::vector<MatrixNd> Volume::get_transport_table(const char *format) const
{
  return transport_table.get_transport_table(format);
}

std::vector<MatrixNd> Volume::get_transport_table_from_screens(const char *format) const
{
  // Built afresh from the screens at each call; the table recorded during the run is left as it
  // is.
  TransportTable table;
  for (const auto &b : beam_at_screens)
    table.append(b);
  return table.get_transport_table(format);
}
