// Random misalignment of the placed elements of a Volume and its undoing:
// only the records' offsets (and so their effective frames) change, never
// their placements.
#include <ostream>
#include <string>
#include <vector>

#include "vireloc/lattice/misalignment.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/Volume.hh"

namespace {

// The records of both lists whose element is of the type, in list order;
// a warning and none when the type is unknown or matches nothing.
std::vector<Volume::Placed_element *> records_of_type(std::vector<Volume::Placed_element> &elements,
                                                      std::vector<Volume::Placed_element> &bpms,
                                                      const std::string &type, bool aligning)
{
  std::vector<Volume::Placed_element *> found;
  // Drifts are scattered but never realigned by type.
  const ElementTypeTest test = aligning && type == "drift" ? nullptr : element_type_test(type);
  if (test)
    for (auto *list : {&elements, &bpms})
      for (auto &r : *list)
        if (test(r.element.get()))
          found.push_back(&r);
  if (found.empty())
    VRL::warning() << "couldn't find elements of type '" << type << "' in the lattice\n";
  return found;
}

void scatter(Volume::Placed_element &r, const MisalignmentSigmas &sigma, const std::string &reference)
{
  scatter_offset(r.offset, r.element->get_length(), sigma, 0.0, reference);
  r.update_effective();
}

void align(Volume::Placed_element &r)
{
  r.offset = Offset();
  r.update_effective();
}

}  // namespace

void Volume::scatter_elements(const std::string &type, double sigma_x, double sigma_y, double sigma_z,
                              double sigma_roll, double sigma_pitch, double sigma_yaw, const std::string &reference)
{
  const MisalignmentSigmas sigma{sigma_x, sigma_y, sigma_z, sigma_roll, sigma_pitch, sigma_yaw};
  if (!sigma.accepted("Volume::scatter_elements()"))
    return;
  for (Placed_element *r : records_of_type(elements, bpms, type, false))
    scatter(*r, sigma, reference);
}

void Volume::scatter_elements(double sigma_x, double sigma_y, double sigma_z, double sigma_roll, double sigma_pitch,
                              double sigma_yaw, const std::string &reference)
{
  const MisalignmentSigmas sigma{sigma_x, sigma_y, sigma_z, sigma_roll, sigma_pitch, sigma_yaw};
  if (!sigma.accepted("Volume::scatter_elements()"))
    return;
  for (auto *list : {&elements, &bpms})
    for (auto &r : *list)
      scatter(r, sigma, reference);
}

void Volume::align_elements(const std::string &type)
{
  for (Placed_element *r : records_of_type(elements, bpms, type, true))
    align(*r);
}

void Volume::align_elements()
{
  for (auto *list : {&elements, &bpms})
    for (auto &r : *list)
      align(r);
}
