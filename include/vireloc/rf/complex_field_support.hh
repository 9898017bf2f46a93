// Helpers of the complex RF fields: the physical (real) field, and the loss
// rule that a NaN in any component makes all six NaN, so that the tracking
// loops, which look at Ex, see it.
#ifndef VIRELOC_RF_COMPLEX_FIELD_SUPPORT_HH
#define VIRELOC_RF_COMPLEX_FIELD_SUPPORT_HH

#ifndef SWIG
#include <cmath>
#include <limits>

#include "vireloc/rf/RF_Field.hh"

namespace complex_field {

inline std::pair<StaticVector<3>, StaticVector<3>> real_part(const RF_Field::ComplexField &f)
{
  return {StaticVector<3>(f.first[0].real(), f.first[1].real(), f.first[2].real()),
          StaticVector<3>(f.second[0].real(), f.second[1].real(), f.second[2].real())};
}

inline void set_lost(RF_Field::ComplexField &f)
{
  const std::complex<double> lost(std::numeric_limits<double>::quiet_NaN(), 0.0);
  for (size_t i = 0; i < 3; ++i)
    f.first[i] = f.second[i] = lost;
}

inline void spread_nan(RF_Field::ComplexField &f)
{
  bool bad = false;
  for (size_t i = 0; i < 3; ++i)
    bad = bad || std::isnan(f.first[i].real()) || std::isnan(f.first[i].imag()) || std::isnan(f.second[i].real()) ||
          std::isnan(f.second[i].imag());
  if (bad)
    set_lost(f);
}

}  // namespace complex_field
#endif

#endif
