// A sector bending magnet: a dipole of arc length L (m) that bends the
// reference path by `angle` (rad) on a circular arc, towards -x for a positive
// angle, optionally with a quadrupole gradient K1 (1/m^2, positive focusing
// horizontally), pole faces rotated by E1 and E2 (rad) and the fringe-field
// correction of the vertical edge focusing from the half gap `hgap` (m) and the
// fringe-field integral `fint`.
//
// In a lattice it moves particles exactly in the frame that follows the
// reference arc: on their circles in the dipole field from one radial plane
// to the next, a gradient as kicks between such arcs (a fourth-order
// symplectic split, fine enough to hold the linear map to about 1e-8), and
// hard-edge pole faces where the particle crosses the rotated face itself,
// with the off-plane field of the edge (a shift along the face and a vertical
// kick, both second order) and the fringe correction of hgap and fint; the
// spin precesses relative to the turning frame in the whole field of each
// step (dipole and gradient, taken from the step's own turn of the
// momentum), and the pole faces turn the spin by their field as well. The slopes at a face are the
// ratios of the direction's components in the face's frame, as in a drift.
// set_linear_map(true) asks for the linear map of a combined-function sector
// magnet instead, with the second-order path length and thin pole-face kicks
// (no geometric second-order terms). Strengths are
// normalised to P_over_Q (MeV/c per unit charge); each particle feels them
// divided by its rigidity ratio (Pc/Q)/P_over_Q. A NaN P_over_Q is unset and
// is completed from the lattice's reference particle (autophase).
//
// A zero-length bend is a thin dipole kick of its angle in a frame that turns
// by that angle (the reference particle stays on axis; a particle of rigidity
// ratio r gains x' += 1000 angle (1 - 1/r) mrad), with the thin quadrupole
// kick of K1L and the pole-face kicks, which act with K0 (0 for a bend built
// with L = 0 unless set through set_K0 or set_Bfield).
//
// The exit frame (get_s1) follows the reference arc: the constructor,
// set_length, set_angle and set_angled derive it from L and the angle. The
// other setters (set_h, set_K0, set_Bfield, ...) change only the members they
// name and leave the exit frame as it was. set_length keeps the angle and
// re-derives h, rho, K0 = h and K1L = K1 L.
//
// The same object gives the bend's static 3-D magnetic field (get_field, in
// its own frame, hard edges when hgap is 0, soft edges otherwise) for
// time-based tracking; it is Boundless: the field bounds itself.
#ifndef VIRELOC_ELEMENTS_SBEND_HH
#define VIRELOC_ELEMENTS_SBEND_HH

#include "vireloc/elements/CurvedReference.hh"
#include "vireloc/elements/GivenRigidity.hh"
#include "vireloc/elements/Element.hh"
#include "vireloc/runtime/Frame.hh"

#ifndef SWIG
#include <cmath>
#include <memory>

#include "vireloc/elements/magnet_optics.hh"
#endif

class SBend : public Element, public Boundless
#ifndef SWIG
    , public GivenRigidity, public CurvedReference
#endif
{
  double L = 0.0;       // m, arc length of the reference path
  double angle = 0.0;   // rad
  double h = 0.0;       // 1/m, curvature of the reference path
  double rho = 0.0;     // mm, bending radius (+inf when h = 0)
  double K0 = 0.0;      // 1/m
  double K1 = 0.0;      // 1/m^2
  double E1 = 0.0, E2 = 0.0;
  double tan_E1 = 0.0, cos_E1 = 1.0, sin_E1 = 0.0;
  double tan_E2 = 0.0, cos_E2 = 1.0, sin_E2 = 0.0;
  double P_over_Q = 0.0;  // MeV/c per unit charge; NaN = unset
  double K1L = 0.0;       // 1/m
  double hgap = 0.0;      // m
  double fint = 0.0;
  bool linear_map = false;  // the linear body map and thin face kicks
  Frame exit_frame;

  void init(double L, double angle, double P_over_Q, double E1, double E2, double K1);
  void derive_arc();
  void pole_face_kick(Bunch6d &bunch, bool entrance, bool backtrack) const;
#ifndef SWIG
  static void turn_spin(Particle &p, double xp0, double yp0, double frame_angle, const magnet_optics::SpinTurn &half_frame,
                        double gamma);
#endif

public:
#ifndef SWIG
  // The thin kick of one pole face (rotated by E), particle by particle;
  // sign +1 forward, -1 backward (the exact inverse of the forward kick).
  // With exact set, the particle crosses the rotated face itself (exit
  // marks the exit face; S_face is its place in the element, m).
  struct PoleFace {
    double E, tan_E, fringe, K0, P_over_Q, sign;
    bool exact = false, exit = false;
    double S_face = 0.0, cos_E = 1.0, sin_E = 0.0;
    void kick(Particle &p) const
    {
      if (!p.is_valid())
        return;
      const double k = K0 / ((p.Pc / p.Q) / P_over_Q);
      const double tan_psi = fringe == 0.0 ? tan_E : std::tan(E - k * fringe);
      const double xp0 = p.xp, yp0 = p.yp;
      if (!exact) {
        p.xp += sign * k * tan_E * p.x;
        p.yp -= sign * k * tan_psi * p.y;
      } else {
        if (sign < 0.0)
          p.yp += k * (tan_psi - tan_E) * p.y;
        cross(p, k);
        if (sign > 0.0)
          p.yp -= k * (tan_psi - tan_E) * p.y;
      }
      magnet_optics::slope_kick_spin(p, xp0, yp0);  // the face's field turns the spin too
    }
    // The exact crossing of the face (or its inverse when backtracking).
    void cross(Particle &p, double k) const;
  };
  // The face the beam meets first (entrance = true) or last in a pass.
  PoleFace pole_face(bool entrance, bool backtrack) const;
#endif

private:

public:
  SBend();
  explicit SBend(double L);
  SBend(double L, double angle, double P_over_Q, double E1 = 0.0, double E2 = 0.0, double K1 = 0.0);
  ~SBend() override;

  double get_E1() const { return E1; }
  double get_E2() const { return E2; }
  double get_E1d() const;
  double get_E2d() const;
  void set_E1(double e);
  void set_E2(double e);
  void set_E1d(double e);
  void set_E2d(double e);

  double get_h() const { return h; }
  void set_h(double v);
  double get_rho() const;  // m
#ifndef SWIG
  double reference_curvature_mm() const override { return h / 1000.0; }
#endif
  double get_K0() const { return K0; }
  void set_K0(double v);
  double get_K1() const { return K1; }
  double get_K1L() const { return K1L; }
  void set_K1(double v);
  void set_K1L(double v);
  double get_gradient() const;  // T/m
  void set_gradient(double G);
  double get_angle() const { return angle; }
  double get_angled() const;
  void set_angle(double a);
  void set_angled(double a);
  void set_length(double v);
  double get_length() const override { return L; }
  double get_hgap() const { return hgap; }
  void set_hgap(double v);
  void set_fint(double v);
  double get_P_over_Q() const { return P_over_Q; }
#ifndef SWIG
  double given_P_over_Q() const override { return P_over_Q; }
#endif
  void set_P_over_Q(double v);
  double get_Brho() const;  // T m
  void set_Brho(double v);
  double get_Bfield() const;  // T
  void set_Bfield(double B);
  // Whether the body is the linear map with thin pole-face kicks (true) or
  // exact tracking with hard-edge faces (false, the default).
  bool get_linear_map() const { return linear_map; }
  void set_linear_map(bool v) { linear_map = v; }
  Frame get_s0() const { return Frame(); }
  Frame get_s1() const { return exit_frame; }

#ifndef SWIG
  void track0_initialize(Bunch6d &bunch, bool backtrack) override;
  void track0_finalize(Bunch6d &bunch, bool backtrack) override;
  using Element::track0_initialize;
  using Element::track0_finalize;
  void track0(Particle &p, int from_step, int to_step, int nsteps, size_t thread) const override;

  // What the body step of a particle takes from its rigidity ratio and
  // energy: the same in every bend of equal step key.
  struct BodyTerms {
    double K0p, K1p, kx2, g, Cx, Sx, Cy, Sy, Dx, gamma, beta;
  };
  struct StepKey {
    double P_over_Q, K0, K1, h, ds;
    bool operator==(const StepKey &o) const;  // bit for bit
  };
  StepKey step_key(int from_step, int to_step, int nsteps) const;
  // track0 of the m particles at p (the good ones) of a bend of nonzero
  // length, with terms[j] those of particle j: computed and stored unless
  // terms_known, when they hold those of a bend of this step key.
  void track_bends(Particle *p, size_t m, BodyTerms *terms, bool terms_known, int from_step, int to_step, int nsteps) const;

  bool steps_blocks() const override;
  // The pole faces kick at both ends.
  bool leaves_particles_at_ends() const override { return false; }
  bool step_changes_momenta() const override { return false; }
  // Each particle meets the entrance face, the body and the exit face in
  // this order; the body terms come from the block's scratch when the bend
  // before had the same step key.
  void step_block(Particle *p, size_t m, const BlockStep &step, size_t thread, BlockScratch &w) const override;
  // track0 with wall in place of the bend's own aperture: a path that leaves
  // it within a step is lost where it meets it.
  void track0_within(Particle &p, int from_step, int to_step, int nsteps, const Aperture &wall) const;

private:
  BodyTerms body_terms(const Particle &p, double ds) const;
  void track_body(Particle &p, const BodyTerms &b, int from_step, int to_step, int nsteps, const Aperture &ap) const;
  bool exact_body() const { return !linear_map && L != 0.0; }
  void track_body_exact(Particle &p, int from_step, int to_step, int nsteps, const Aperture &ap) const;

public:
#endif
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;

  bool needs_autophase() const override;
  void autophase(Particle const &reference) override;

  void accept_(Visitor &v) override;
  void accept_(ConstVisitor &v) const override;
  std::shared_ptr<Element> clone() const override;
};

#endif
