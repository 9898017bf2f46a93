// Exact motion of one particle in the uniform vertical field of a bend, in
// the horizontal plane of a frame (a transverse, b along the frame's axis),
// from one straight line of that plane to the next, and the hard-edge field
// of a pole face. A positive curvature k turns a particle moving along +b
// towards -a (the bending sense of SBend); k = 0 is a straight line.
//
// State: positions in m, the unit direction (ua, uy, ub) and the path length
// travelled (m). Everything is inline, allocation-free and stateless.
#ifndef VIRELOC_ELEMENTS_BEND_EXACT_HH
#define VIRELOC_ELEMENTS_BEND_EXACT_HH

#include <cmath>

namespace bend_exact {

struct State {
  double a, y, b, ua, uy, ub, l;
};

// A line of the current frame that becomes the a axis of the next frame:
// the next frame's origin (oa, ob) and its axes (c, s) and (-s, c) in the
// current frame.
struct Line {
  double c = 1.0, s = 0.0, oa = 0.0, ob = 0.0;
};

// The radial plane of an arc of curvature h, a distance ds further along the
// arc: the frame turned by h ds about the centre of curvature (at a = -1/h).
inline Line arc_step(double h, double ds)
{
  const double u = h * ds;
  if (u == 0.0)
    return {1.0, 0.0, 0.0, ds};
  const double sn = std::sin(u), cs = std::cos(u);
  // The centre lies at a = -1/h: the new origin is at a = -(1 - cos u)/h,
  // b = sin u / h, written with ds so that h = 0 is the straight limit.
  const double sinc = sn / u;
  return {cs, sn, -ds * sinc * sn / (1.0 + cs), ds * sinc};
}

// phi / sin(phi) for the turn phi of a direction, from sin(phi) and cos(phi):
// the series of asin(s)/s where |s| < 0.05 (its first neglected term is below
// 1e-17), atan2 elsewhere.
inline double angle_over_sine(double sn, double cs)
{
  if (std::fabs(sn) < 0.05 && cs > 0.0) {
    const double t = sn * sn;
    return 1.0 + t * (1.0 / 6.0 + t * (3.0 / 40.0 + t * (5.0 / 112.0 + t * (35.0 / 1152.0 + t * (63.0 / 2816.0)))));
  }
  return std::atan2(sn, cs) / sn;
}

// Moves the particle on its circle of curvature k to the line and expresses
// it in the line's frame (b = 0 there); the crossing taken is the one where
// the particle moves along +b. False when the circle does not reach the line.
inline bool to_line(State &st, double k, const Line &f)
{
  const double da = st.a - f.oa, db = st.b - f.ob;
  const double a = da * f.c + db * f.s, b = db * f.c - da * f.s;
  const double ua = st.ua * f.c + st.ub * f.s, ub = st.ub * f.c - st.ua * f.s;
  const double uh2 = ua * ua + ub * ub;
  const double ua_f = ua + k * b;
  const double ub2 = uh2 - ua_f * ua_f;
  if (!(ub2 > 0.0))
    return false;
  const double ub_f = std::sqrt(ub2);
  const double a_f = a - b * (ua + ua_f) / (ub + ub_f);
  const double cross = ua * ub_f - ub * ua_f, dot = ua * ua_f + ub * ub_f;
  const double chord = ((a_f - a) * (ua + ua_f) - b * (ub + ub_f)) / (2.0 * uh2);
  const double l = chord * angle_over_sine(cross / uh2, dot / uh2);
  st.a = a_f;
  st.y += st.uy * l;
  st.b = 0.0;
  st.ua = ua_f;
  st.ub = ub_f;
  st.l += l;
  return true;
}

// The hard-edge field of a pole face, in the face's own frame (a along the
// face, b along its normal, the particle on the face): entering a field of
// curvature k (k < 0 for leaving it). The off-plane field of the step in the
// vertical field, taken to the limit of a short fringe, shifts the particle
// along the face by k y^2 / (2 ub^3), kicks the vertical direction by
// -k y ua / ub and lengthens the path by k y^2 ua / (2 ub^3), with ub the
// normal part of the horizontal direction. These depend on y and ua alone,
// which the face leaves as they are, so the face with -k is its exact inverse.
inline void face_field(State &st, double k)
{
  const double ub0 = std::sqrt(1.0 - st.ua * st.ua);
  const double w = 0.5 * k * st.y * st.y / (ub0 * ub0 * ub0);
  st.uy -= k * st.y * st.ua / ub0;
  st.a += w;
  st.l += w * st.ua;
  st.ub = std::sqrt(1.0 - st.ua * st.ua - st.uy * st.uy);
}

}  // namespace bend_exact

#endif
