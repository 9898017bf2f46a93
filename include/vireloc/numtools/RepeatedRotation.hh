// rotate_by (boris_rotation.hh) that keeps the vectors of its last angle:
// the kicks of a split scheme through a uniform magnetic field turn by the
// same angle step after step. The same results as rotate_by, bit for bit.
// One object per particle and thread; it holds no pointers.
#ifndef VIRELOC_NUMTOOLS_REPEATEDROTATION_HH
#define VIRELOC_NUMTOOLS_REPEATEDROTATION_HH

#ifndef SWIG
#include <limits>

#include "vireloc/numtools/boris_rotation.hh"
#include "vireloc/runtime/StaticVector.hh"

class RepeatedRotation {
public:
  StaticVector<3> operator()(const StaticVector<3> &v, const StaticVector<3> &theta)
  {
    if (!(theta[0] == last[0] && theta[1] == last[1] && theta[2] == last[2])) {
      const double a2 = norm_sqr(theta);
      turns = a2 > 0.0;
      if (turns)
        boris_vectors(theta, a2, t, s);
      last = theta;
    }
    return turns ? boris_turn(v, t, s) : v;
  }

private:
  StaticVector<3> last = StaticVector<3>(std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0);
  StaticVector<3> t, s;
  bool turns = false;
};
#endif

#endif
