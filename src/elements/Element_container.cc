// The operations of Element that act on its place in a container. Without a
// container each reports that it needs one and changes nothing; the Lattice
// and the Volume complete the container cases here.
#include <cmath>
#include <limits>
#include <ostream>

#include "vireloc/elements/Element.hh"
#include "vireloc/elements/Offset.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/rng.hh"

namespace {

void not_in_container(const char *operation)
{
  VRL::error() << "Element::" << operation << "() can be used only for elements placed in a Lattice or in a Volume.\n";
}

}  // namespace

void Element::set_offsets(double x, double y, double z, double roll, double pitch, double yaw,
                          const std::string &reference)
{
  not_in_container("set_offsets");
}

void Element::set_offsets(const Frame &frame) { not_in_container("set_offsets"); }

void Element::set_offsets(const MatrixNd &m)
{
  if (m.size() < 7) {
    VRL::error() << "Element::set_offsets() needs seven values: the origin x, y, z (mm) and the quaternion w, x, y, z\n";
    return;
  }
  const double *v = m.data();
  set_offsets(Frame(v[0], v[1], v[2], Rotation(v[3], v[4], v[5], v[6])));
}

Frame Element::get_offsets() const
{
  VRL::error() << "Element::get_offsets() can be used only for elements placed in a Lattice or in a Volume.\n";
  return Frame();
}

void Element::scatter_element(double sigma_x, double sigma_y, double sigma_z, double sigma_roll, double sigma_pitch,
                              double sigma_yaw, const std::string &reference)
{
  const double dx = VRL::rng_gaussian(sigma_x / 1000.0);
  const double dy = VRL::rng_gaussian(sigma_y / 1000.0);
  const double dz = VRL::rng_gaussian(sigma_z / 1000.0);
  const double roll = VRL::rng_gaussian(sigma_roll / 1000.0);
  const double pitch = VRL::rng_gaussian(sigma_pitch / 1000.0);
  const double yaw = VRL::rng_gaussian(sigma_yaw / 1000.0);
  set_offsets(dx, dy, dz, roll, pitch, yaw, reference);
}

double Element::get_S(const std::string &reference) const { return std::numeric_limits<double>::quiet_NaN(); }

void Element::remove()
{
  VRL::error() << "Element::remove() can be called only for elements placed in a Lattice or in a Volume.\n";
}

void Element::replace_with(std::shared_ptr<Element> element)
{
  VRL::error() << "Element::replace_with() can be called only for elements placed in a Lattice.\n";
}

void Element::insert_ref(std::shared_ptr<Element> element, double x, double y, double z, const std::string &reference)
{
  insert_ref(std::move(element), x, y, z, 0.0, 0.0, 0.0, reference);
}

void Element::insert_ref(std::shared_ptr<Element> element, double x, double y, double z, double roll, double pitch,
                         double yaw, const std::string &reference)
{
  VRL::error() << "Element::insert() can be called only for elements placed in a Lattice.\n";
}

void Element::insert_ref_after(std::shared_ptr<Element> element, double x, double y, double z, double roll,
                               double pitch, double yaw, const std::string &reference)
{
  VRL::error() << "Element::insert_after() can be called only for elements placed in a Lattice.\n";
}

void Element::insert(std::shared_ptr<const Element> element, double x, double y, double z,
                     const std::string &reference)
{
  insert(std::move(element), x, y, z, 0.0, 0.0, 0.0, reference);
}

void Element::insert(std::shared_ptr<const Element> element, double x, double y, double z, double roll,
                     double pitch, double yaw, const std::string &reference)
{
  insert_ref(element ? element->clone() : nullptr, x, y, z, roll, pitch, yaw, reference);
}

void Element::insert_after(std::shared_ptr<const Element> element, double x, double y, double z,
                           const std::string &reference)
{
  insert_after(std::move(element), x, y, z, 0.0, 0.0, 0.0, reference);
}

void Element::insert_after(std::shared_ptr<const Element> element, double x, double y, double z, double roll,
                           double pitch, double yaw, const std::string &reference)
{
  insert_ref_after(element ? element->clone() : nullptr, x, y, z, roll, pitch, yaw, reference);
}
