// The floor survey of a line: the design reference path laid out in a
// global frame (X horizontal, Y up, Z along the start direction), the frame
// of each element's exit composed from the one before.
//
// Geometry: a bend turns the path on its arc (SBend::get_s1), a volume from
// its entrance plane to its exit plane, every other element runs straight
// for its length. The roll of a record about the element's axis (a vertical
// bend, a file's TILT, a rolled nested cell) turns that geometry: the exit
// frame F becomes R F R^-1, as the tracking turns the beam into and out of
// the rolled element. Translations, pitch and yaw of a record leave the
// reference path where it was (the tracking returns the beam to the design
// axis behind such an element), so they do not enter; nor do the errors of a
// misalignment (a scatter, set_offsets), which move magnets, not the design.
//
// Angles follow the optics program's survey: the frame's rotation matrix is
// W = Theta(theta) Phi(phi) Psi(psi), Theta about Y, Phi about X with
// W(2,3) = sin(phi), Psi about Z; theta and psi are carried on from the row
// before (a multiple of 2 pi added) so that a ring ends at -2 pi, not 0.
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "vireloc/elements/SBend.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/Frame.hh"
#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/volume/Volume.hh"

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// a plus the multiple of 2 pi that brings it nearest to near.
double nearest_turn(double a, double near) { return a + two_pi * std::round((near - a) / two_pi); }

// The roll of a record's offset: its rotation read as roll (about z) after
// yaw and pitch, the order in which offsets are built from angles.
Rotation design_roll(const Offset &offset)
{
  const StaticVector<3> nx = offset.rotation.rotate(StaticVector<3>(1.0, 0.0, 0.0));
  if (nx[0] == 0.0 && nx[1] == 0.0)
    return Rotation();
  return Rotation::qz(std::atan2(nx[1], nx[0]));
}

// The exit frame of a single element in its own entrance frame (mm).
Frame design_exit(const Element &e)
{
  if (auto bend = dynamic_cast<const SBend *>(&e))
    return bend->get_s1();
  if (auto volume = dynamic_cast<const Volume *>(&e)) {
    Frame F = volume->get_s1();
    F /= volume->get_s0();
    return F;
  }
  return Frame(0.0, 0.0, 1000.0 * e.get_length(), Rotation());
}

struct SurveyWalk {
  Frame G;  // the survey frame at the current point, origin in mm
  double S = 0.0;
  double theta = 0.0, phi = 0.0, psi = 0.0;
  std::vector<std::array<double, 7>> rows;

  void add_row()
  {
    const StaticVector<3> nx = G.get_nx(), ny = G.get_ny(), nz = G.get_nz();
    const double arg = std::hypot(nx[1], ny[1]);
    phi = std::atan2(nz[1], arg);
    if (arg > 1e-20) {
      theta = nearest_turn(std::atan2(nz[0], nz[2]), theta);
      psi = nearest_turn(std::atan2(nx[1], ny[1]), psi);
    } else {
      psi = nearest_turn(std::atan2(-ny[0], nx[0]) - theta, psi);
    }
    rows.push_back({S, G.origin.x / 1000.0, G.origin.y / 1000.0, G.origin.z / 1000.0, theta, phi, psi});
  }

  // turn: the rotation from the lattice's own coordinates to the survey's.
  void walk(const Lattice &lattice, const Rotation &turn)
  {
    for (const auto &r : lattice.get_records()) {
      const Rotation C = turn * design_roll(r.design);
      if (auto nested = dynamic_cast<const Lattice *>(r.element.get())) {
        walk(*nested, C);
        continue;
      }
      const Frame F = design_exit(*r.element);
      Frame turned;
      turned.origin = C.rotate(StaticVector<3>(F.origin));
      turned.rotation = C * F.rotation * C.conjugate();
      G *= turned;
      S += r.element->get_length();
      add_row();
    }
  }
};

}  // namespace

MatrixNd Lattice::get_survey(double X0, double Y0, double Z0, double theta0, double phi0, double psi0) const
{
  if (!finite_inputs::all({X0, Y0, Z0, theta0, phi0, psi0}))
    throw RefusedInput("Lattice::get_survey() requires finite numbers for the start point and angles\n");
  SurveyWalk w;
  w.G = Frame(1000.0 * X0, 1000.0 * Y0, 1000.0 * Z0,
              Rotation::qy(theta0) * Rotation::qx(-phi0) * Rotation::qz(psi0));
  w.theta = theta0;
  w.psi = psi0;
  w.add_row();
  w.walk(*this, Rotation());
  MatrixNd M(w.rows.size(), 7);
  for (size_t i = 0; i < w.rows.size(); ++i)
    for (size_t j = 0; j < 7; ++j)
      M(i, j) = w.rows[i][j];
  return M;
}
