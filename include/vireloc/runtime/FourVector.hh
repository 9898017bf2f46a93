// Four doubles (t, x, y, z), time first, all in the same length unit (mm/c
// for t with positions in mm): argument and result of the Lorentz boost.
#ifndef VIRELOC_RUNTIME_FOURVECTOR_HH
#define VIRELOC_RUNTIME_FOURVECTOR_HH

class FourVector {
public:
  double t = 0, x = 0, y = 0, z = 0;
  FourVector() = default;
  FourVector(double t_, double x_, double y_, double z_) : t(t_), x(x_), y(y_), z(z_) {}
};

#endif
