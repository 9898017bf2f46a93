// What an element whose s-based frame follows a circular arc tells the
// effects that sample its field at the particles' curvilinear coordinates:
// the curvature of that arc (1/mm, signed: positive bends towards -x, the
// centre lying at x = -1/curvature). Its get_field answers in the straight
// frame of the entrance face, so a point (x, y, S) of the arc lies at
// (-R + (R + x) cos(S/R), y, (R + x) sin(S/R)) with R = 1/curvature, and a
// particle covers (1 + x/R) dS of path over the step dS.
#ifndef VIRELOC_ELEMENTS_CURVEDREFERENCE_HH
#define VIRELOC_ELEMENTS_CURVEDREFERENCE_HH

class CurvedReference {
public:
  // 1/mm; 0 for a straight element.
  virtual double reference_curvature_mm() const = 0;

protected:
  CurvedReference() = default;
  CurvedReference(const CurvedReference &) = default;
  CurvedReference &operator=(const CurvedReference &) = default;
  ~CurvedReference() = default;
};

#endif
