/*
 * Looks up the names in a format string and returns the matching fields of a bunch summary as
 * numbers. A single constant table pairs each name with a member of Bunch6d_info, and both methods
 * pass it to the vireloc_format helpers, so the check for unknown names and the reading of values
 * work from the same list. A new quantity needs one more row, placed ahead of any shorter name
 * that begins it.
 */
#include "vireloc/bunch/Bunch6d_info.hh"

#include "vireloc/bunch/get_token.hh"

namespace {

using Field = double Bunch6d_info::*;

// The field is a pointer to member, not an address inside one object, so one constexpr table
// serves every summary. Name and member may differ: "N" reads transmission, and "mean_Pc" and
// "mean_P" both read mean_P.
struct Name {
  const char *name;
  Field field;
};

// Prefix matching, first match wins: names that are prefixes of others come
// after them ("rmax99.9" before "rmax99" before "rmax"; "mean_xp" before
// "mean_x"; "mean_Px", "mean_Py", "mean_Pz" and "mean_Pc" before "mean_P").
constexpr Name names[] = {
  {"emitt_x_betatron", &Bunch6d_info::emitt_x_betatron}, {"emitt_y_betatron", &Bunch6d_info::emitt_y_betatron},
  {"sigma_px", &Bunch6d_info::sigma_px}, {"sigma_py", &Bunch6d_info::sigma_py}, {"sigma_pt", &Bunch6d_info::sigma_pt},
  {"emitt_6d", &Bunch6d_info::emitt_6d}, {"emitt_4d", &Bunch6d_info::emitt_4d}, {"rmax99.9", &Bunch6d_info::rmax99p9},
  {"disp_px", &Bunch6d_info::disp_px},   {"disp_py", &Bunch6d_info::disp_py},   {"sigma_x", &Bunch6d_info::sigma_x},
  {"sigma_y", &Bunch6d_info::sigma_y},   {"sigma_t", &Bunch6d_info::sigma_t},   {"sigma_E", &Bunch6d_info::sigma_E},
  {"sigma_P", &Bunch6d_info::sigma_P},   {"emitt_x", &Bunch6d_info::emitt_x},   {"emitt_y", &Bunch6d_info::emitt_y},
  {"emitt_z", &Bunch6d_info::emitt_z},   {"alpha_x", &Bunch6d_info::alpha_x},   {"alpha_y", &Bunch6d_info::alpha_y},
  {"alpha_z", &Bunch6d_info::alpha_z},   {"mean_xp", &Bunch6d_info::mean_xp},   {"mean_yp", &Bunch6d_info::mean_yp},
  {"mean_Px", &Bunch6d_info::mean_Px},   {"mean_Py", &Bunch6d_info::mean_Py},   {"mean_Pz", &Bunch6d_info::mean_Pz},
  {"mean_Sx", &Bunch6d_info::mean_Sx},   {"mean_Sy", &Bunch6d_info::mean_Sy},   {"mean_Sz", &Bunch6d_info::mean_Sz},
  {"mean_Pc", &Bunch6d_info::mean_P},    {"mean_x", &Bunch6d_info::mean_x},     {"mean_y", &Bunch6d_info::mean_y},
  {"mean_t", &Bunch6d_info::mean_t},     {"mean_P", &Bunch6d_info::mean_P},     {"mean_K", &Bunch6d_info::mean_K},
  {"mean_E", &Bunch6d_info::mean_E},     {"beta_x", &Bunch6d_info::beta_x},     {"beta_y", &Bunch6d_info::beta_y},
  {"beta_z", &Bunch6d_info::beta_z},     {"disp_x", &Bunch6d_info::disp_x},     {"disp_y", &Bunch6d_info::disp_y},
  {"disp_z", &Bunch6d_info::disp_z},     {"rmax99", &Bunch6d_info::rmax99},     {"xmax99", &Bunch6d_info::xmax99},
  {"ymax99", &Bunch6d_info::ymax99},     {"rmax90", &Bunch6d_info::rmax90},     {"xmax90", &Bunch6d_info::xmax90},
  {"ymax90", &Bunch6d_info::ymax90},     {"rmax", &Bunch6d_info::rmax},         {"xmax", &Bunch6d_info::xmax},
  {"ymax", &Bunch6d_info::ymax},         {"S", &Bunch6d_info::S},               {"N", &Bunch6d_info::transmission},
};

}  // namespace

// Uses only the format and the table, so no computed summary value affects the answer.
std::string Bunch6d_info::unknown_identifier(const char *format) { return vireloc_format::table_unknown(format, names); }

std::vector<double> Bunch6d_info::get_bunch_info(const char *format) const
{
  // The lambda binds a table row to this object: the row "sigma_x" yields this->sigma_x as it
  // stands at the call. Were "emitt_x" listed before "emitt_x_betatron", the longer name would
  // stop at the shorter row and give the wrong emittance.
  return vireloc_format::table_values(format, names, [this](const Name &name) { return this->*name.field; });
}
