/*
 * Looks up figures of a bunch by the names in a format string. A constant table pairs names with
 * member pointers, and both methods hand that same table to the vireloc_format helpers, so the
 * names reported as unknown and the names that yield values stay in step. A new quantity needs one
 * table row, placed before any shorter name that is a prefix of it.
 */
#include "vireloc/bunch/Bunch6dT_info.hh"

#include "vireloc/bunch/get_token.hh"
#include "vireloc/bunch/norm3.hh"

namespace {

using Field = double Bunch6dT_info::*;

// Holds a member pointer, not a value, so one constant table serves every Bunch6dT_info object;
// two rows may share a field, as "mean_S" and "mean_Z" do.
struct Name {
  const char *name;
  Field field;  // nullptr: the magnitude of the mean momentum
};

// Prefix matching, first match wins: names that are prefixes of others come
// after them ("rmax99.9" before "rmax99" before "rmax"; "mean_Px", "mean_Py",
// "mean_Pz" and "mean_Pc" before "mean_P").
constexpr Name names[] = {
  {"emitt_x_betatron", &Bunch6dT_info::emitt_x_betatron}, {"emitt_y_betatron", &Bunch6dT_info::emitt_y_betatron},
  {"sigma_Px", &Bunch6dT_info::sigma_Px}, {"sigma_Py", &Bunch6dT_info::sigma_Py}, {"sigma_Pz", &Bunch6dT_info::sigma_Pz},
  {"emitt_6d", &Bunch6dT_info::emitt_6d}, {"emitt_4d", &Bunch6dT_info::emitt_4d}, {"rmax99.9", &Bunch6dT_info::rmax99p9},
  {"disp_px", &Bunch6dT_info::disp_px},   {"disp_py", &Bunch6dT_info::disp_py},   {"sigma_X", &Bunch6dT_info::sigma_X},
  {"sigma_Y", &Bunch6dT_info::sigma_Y},   {"sigma_Z", &Bunch6dT_info::sigma_Z},   {"sigma_E", &Bunch6dT_info::sigma_E},
  {"emitt_x", &Bunch6dT_info::emitt_x},   {"emitt_y", &Bunch6dT_info::emitt_y},   {"emitt_z", &Bunch6dT_info::emitt_z},
  {"alpha_x", &Bunch6dT_info::alpha_x},   {"alpha_y", &Bunch6dT_info::alpha_y},   {"alpha_z", &Bunch6dT_info::alpha_z},
  {"mean_Px", &Bunch6dT_info::mean_Px},   {"mean_Py", &Bunch6dT_info::mean_Py},   {"mean_Pz", &Bunch6dT_info::mean_Pz},
  {"mean_Sx", &Bunch6dT_info::mean_Sx},   {"mean_Sy", &Bunch6dT_info::mean_Sy},   {"mean_Sz", &Bunch6dT_info::mean_Sz},
  {"mean_Pc", nullptr},                   {"mean_P", nullptr},                    {"mean_X", &Bunch6dT_info::mean_X},
  {"mean_Y", &Bunch6dT_info::mean_Y},     {"mean_S", &Bunch6dT_info::mean_Z},     {"mean_Z", &Bunch6dT_info::mean_Z},
  {"mean_K", &Bunch6dT_info::mean_K},     {"mean_E", &Bunch6dT_info::mean_E},     {"beta_x", &Bunch6dT_info::beta_x},
  {"beta_y", &Bunch6dT_info::beta_y},     {"beta_z", &Bunch6dT_info::beta_z},     {"disp_x", &Bunch6dT_info::disp_x},
  {"disp_y", &Bunch6dT_info::disp_y},     {"disp_z", &Bunch6dT_info::disp_z},     {"rmax99", &Bunch6dT_info::rmax99},
  {"xmax99", &Bunch6dT_info::xmax99},     {"ymax99", &Bunch6dT_info::ymax99},     {"rmax90", &Bunch6dT_info::rmax90},
  {"xmax90", &Bunch6dT_info::xmax90},     {"ymax90", &Bunch6dT_info::ymax90},     {"rmax", &Bunch6dT_info::rmax},
  {"xmax", &Bunch6dT_info::xmax},         {"ymax", &Bunch6dT_info::ymax},         {"t", &Bunch6dT_info::t},
  {"N", &Bunch6dT_info::transmission},
};

}  // namespace

std::string Bunch6dT_info::unknown_identifier(const char *format) { return vireloc_format::table_unknown(format, names); }

// Takes the values from fields already filled in; no statistics are recomputed here.
std::vector<double> Bunch6dT_info::get_bunch_info(const char *format) const
{
  // The null test must come first, since a null member pointer cannot be applied. The fallback is
  // the length of the mean vector, not the mean of the lengths: means (3, 0, 4) give 5, while two
  // opposite momenta give 0.
  return vireloc_format::table_values(format, names, [this](const Name &name) { return name.field ? this->*name.field : norm3(mean_Px, mean_Py, mean_Pz); });
}
