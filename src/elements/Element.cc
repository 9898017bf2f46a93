/*
 * Holds what elements have in common: aperture, transverse size, step counts, collective effects
 * and a space charge engine, plus a field that is zero unless a derived class provides one.
 * Collective effects are kept as clones, and each points back to its element through a weak link
 * that has to be set again when the effects are replaced or the element comes under a new
 * shared_ptr. The size and aperture setters take metres.
 */
#include "vireloc/elements/Element.hh"

#include <cmath>
#include <ostream>

#include "vireloc/elements/UserField.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/runtime/parallel_for.hh"

// The copy stands alone: its shared_from_this base starts empty and the links to a parent
// container are not taken over. The effects' owner cannot be set here, since weak_from_this() is
// empty until a shared_ptr holds the new element; adopt_collective_effects() has to follow after
// that.
Element::Element(const Element &other)
    : std::enable_shared_from_this<Element>(),
      aperture(other.aperture),
      half_width(other.half_width),
      half_height(other.half_height),
      name(other.name),
      nsteps(other.nsteps),
      cfx_nsteps(other.cfx_nsteps),
      sc_nsteps(other.sc_nsteps),
      tt_nsteps(other.tt_nsteps),
      sc_engine(other.sc_engine)
{
  collective_effects.reserve(other.collective_effects.size());
  for (const auto &effect : other.collective_effects)
    collective_effects.push_back(effect->clone());
}

Element &Element::operator=(const Element &other)
{
  if (this == &other)
    return *this;
  // Cloned before any member changes, so a clone() that throws leaves this element as it was.
  std::vector<std::shared_ptr<CollectiveEffect>> effects;
  effects.reserve(other.collective_effects.size());
  for (const auto &effect : other.collective_effects)
    effects.push_back(effect->clone());
  aperture = other.aperture;
  half_width = other.half_width;
  half_height = other.half_height;
  name = other.name;
  nsteps = other.nsteps;
  cfx_nsteps = other.cfx_nsteps;
  sc_nsteps = other.sc_nsteps;
  tt_nsteps = other.tt_nsteps;
  collective_effects = std::move(effects);
  adopt_collective_effects();
  return *this;
}

Element::~Element() = default;

void Element::adopt_collective_effects()
{
  // Empty when no shared_ptr owns this element; get_element() of the effects then throws.
  const std::weak_ptr<Element> self = weak_from_this();
  for (auto &effect : collective_effects)
    effect->owner = self;
}

void Element::track0_initialize(Beam &beam, bool backtrack)
{
  for (auto &bunch : beam)
    track0_initialize(bunch, backtrack);
}

void Element::track0_finalize(Beam &beam, bool backtrack)
{
  for (auto &bunch : beam)
    track0_finalize(bunch, backtrack);
}

std::pair<StaticVector<3>, StaticVector<3>> Element::get_field(double, double, double, double) const
{
  return {StaticVector<3>(0.0, 0.0, 0.0), StaticVector<3>(0.0, 0.0, 0.0)};
}

void Element::get_fields(size_t n, const double *x, const double *y, const double *z, double t, double *const E[3],
                         double *const B[3]) const
{
  // One time t serves all n points, and each point goes through get_field().
  fields_point_by_point(n, x, y, z, t, E, B, [this](double u, double v, double w, double s) { return get_field(u, v, w, s); });
}

std::pair<MatrixNd, MatrixNd> Element::get_field(const VectorNd &x, const VectorNd &y, const VectorNd &z,
                                                 const VectorNd &t) const
{
  const size_t nx = size_t(x.size()), ny = size_t(y.size()), nz = size_t(z.size()), nt = size_t(t.size());
  // The longest vector sets the number of points and vectors of one element are repeated: sizes 5,
  // 1, 5 and 1 give 5 rows. An empty vector beside a filled one is refused, while four empty ones
  // give 0 rows.
  const size_t n = std::max(std::max(nx, ny), std::max(nz, nt));
  auto fits = [n](size_t m) { return m == 1 || m == n; };
  if (!(fits(nx) && fits(ny) && fits(nz) && fits(nt))) {
    VRL::error() << "in Element::get_field(), the vectors 'x', 'y', 'z', and 't' must have the same number of "
                    "elements or just 1 element.\n";
    throw VRL::EXCEPTION_TRACKING;
  }
  // User fields held here are sampled on the calling thread when bound to
  // it, and their failures are this call's.
  const UserFieldScope fields(*this);
  std::pair<MatrixNd, MatrixNd> field;
  try {
    MatrixNd E(n, 3), B(n, 3);
    auto at = [](const VectorNd &v, size_t i) { return v.size() == 1 ? v[0] : v[Eigen::Index(i)]; };
    // Each row belongs to one thread's range, so the writes to E and B need no lock.
    parallel_for(VRL::effective_number_of_threads(), size_t(0), n, [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) {
        const auto f = get_field(at(x, i), at(y, i), at(z, i), at(t, i));
        for (int j = 0; j < 3; ++j) {
          E(Eigen::Index(i), j) = f.first[size_t(j)];
          B(Eigen::Index(i), j) = f.second[size_t(j)];
        }
      }
    });
    field = {std::move(E), std::move(B)};
  } catch (...) {
    // A failure recorded by a user field goes out as itself; anything else becomes
    // EXCEPTION_TRACKING.
    fields.rethrow_failure();
    throw VRL::EXCEPTION_TRACKING;
  }
  fields.rethrow_failure();
  return field;
}

void Element::add_collective_effect(const std::shared_ptr<CollectiveEffect> &effect)
{
  if (!effect) {
    VRL::error() << "Element::add_collective_effect() needs an effect\n";
    return;
  }
  // The clone has an owner link of its own, so one effect can be added to several elements.
  auto copy = effect->clone();
  copy->owner = weak_from_this();
  collective_effects.push_back(std::move(copy));
}

void Element::set_sc_engine(std::shared_ptr<SpaceCharge> engine) { sc_engine = std::move(engine); }

// An element's own engine has precedence; after set_sc_engine() with null the global engine serves
// again.
std::shared_ptr<SpaceCharge> Element::space_charge_engine() const { return sc_engine ? sc_engine : VRL::SC_engine; }

namespace {
// Any negative half axis reads as "no wall" when particles are checked; of
// the negative numbers only -1 says so on purpose (unset), so the others,
// a sign slip more likely than a wish, are refused with the non-finite ones.
bool half_axis(double a) { return a == -1.0 || finite_inputs::at_least_zero(a); }
constexpr const char *half_axis_text = "finite half axes of at least 0 m (-1: unset)";
}  // namespace

void Element::set_aperture_x(double a)
{
  finite_inputs::require(std::isfinite(a), "Element::set_aperture_x()");
  finite_inputs::require(half_axis(a), "Element::set_aperture_x()", half_axis_text);
  // An accepted -1 becomes -1000 mm, still negative and so still read as no wall.
  aperture.aperture_x = 1000.0 * a;
}

void Element::set_aperture_y(double b)
{
  finite_inputs::require(std::isfinite(b), "Element::set_aperture_y()");
  finite_inputs::require(half_axis(b), "Element::set_aperture_y()", half_axis_text);
  aperture.aperture_y = 1000.0 * b;
}

void Element::set_aperture(double a, double b, const char *shape)
{
  finite_inputs::require(finite_inputs::all({a, b}), "Element::set_aperture()");
  finite_inputs::require(half_axis(a) && half_axis(b), "Element::set_aperture()",
                         "finite half axes of at least 0 m (a = -1: unset; b = -1: b = a)");
  aperture.set_aperture(a, b, shape);
}

bool Element::count_accepted(int n, const char *where) { return finite_inputs::accept(n >= 0, where, "a count of at least 0"); }

namespace {

// A transverse size: at least 0, +inf meaning unbounded.
bool size_accepted(double v, const char *where) { return finite_inputs::accept(v >= 0.0, where, "a size of at least 0 m"); }

}  // namespace

void Element::set_width(double width)
{
  // A width of 0.04 m is kept as 20 mm; NaN fails the comparison in size_accepted() and leaves the
  // old value.
  if (size_accepted(width, "Element::set_width()"))
    half_width = width * 1000.0 * 0.5;
}

void Element::set_height(double height)
{
  if (size_accepted(height, "Element::set_height()"))
    half_height = height * 1000.0 * 0.5;
}
