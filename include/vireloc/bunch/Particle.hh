// One macro-particle of an s-based bunch (Bunch6d): sixteen
// 8-byte slots in memory order mass, Q, N, x, xp, y, yp, t, Pc, S_lost,
// lifetime, (id, pdg_id), Sx, Sy, Sz, anomalous_magnetic_moment. The order is
// part of the native bunch file format. Units: mm, mrad, mm/c, MeV/c, MeV;
// S_lost in metres (NaN while alive); lifetime in mm/c (+Inf: stable).
//
// The record is trivially copyable and has no virtual operations. The
// 0-argument constructor zero-fills mass, Q, N and the six coordinates (every
// creator overwrites them) and sets the bookkeeping defaults.
#ifndef VIRELOC_BUNCH_PARTICLE_HH
#define VIRELOC_BUNCH_PARTICLE_HH

#include <cstdint>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/StaticVector.hh"

#ifndef SWIG
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#endif

class Particle {
public:
  double mass = 0.0;  // MeV/c^2
  double Q = 0.0;     // e
  double N = 0.0;     // real particles per macro-particle
  double x = 0.0;     // mm
  double xp = 0.0;    // mrad
  double y = 0.0;     // mm
  double yp = 0.0;    // mrad
  double t = 0.0;     // mm/c
  double Pc = 0.0;    // MeV/c
  double S_lost = std::numeric_limits<double>::quiet_NaN();    // m
  double lifetime = std::numeric_limits<double>::infinity();  // mm/c
  int32_t id = 0;
  int32_t pdg_id = 0;
  double Sx = 0.0, Sy = 0.0, Sz = 0.0;
  double anomalous_magnetic_moment = std::numeric_limits<double>::quiet_NaN();

  Particle() = default;
  Particle(double x_, double xp_, double y_, double yp_, double t_, double Pc_) : x(x_), xp(xp_), y(y_), yp(yp_), t(t_), Pc(Pc_) {}

  // Good particle: not lost (S_lost NaN) and lifetime > 0.
  bool is_valid() const { return std::isnan(S_lost) && lifetime > 0.0; }
  void lost_at(double S) { S_lost = S; }

  int get_id() const { return id; }
  void set_id(int i) { id = i; }
  int get_pdg_id() const { return pdg_id; }
  void set_pdg_id(int i) { pdg_id = i; }

  double get_Pc() const { return Pc; }
  double get_Pc_sqr() const { return Pc * Pc; }
  double get_total_energy() const { return std::hypot(mass, Pc); }
  double get_total_energy_sqr() const { return mass * mass + Pc * Pc; }
  double get_kinetic_energy() const { return get_total_energy() - mass; }
  double get_delta(double P_ref) const { return (Pc - P_ref) / P_ref; }
  double get_delta_plus_1(double P_ref) const { return Pc / P_ref; }
  double get_beta() const { return std::fabs(Pc) / get_total_energy(); }
  double get_beta_sqr() const { return Pc * Pc / (mass * mass + Pc * Pc); }
  double get_gamma() const { return get_total_energy() / mass; }
  double get_gamma_sqr() const { return (mass * mass + Pc * Pc) / (mass * mass); }
  // (E - hypot(mass, P_ref)) * 1000 / P_ref, permille.
  double get_pt(double P_ref) const { return (get_total_energy() - std::hypot(mass, P_ref)) * 1000.0 / P_ref; }

  StaticVector<3> get_xp_yp_zp() const { return StaticVector<3>(xp, yp, 1000.0); }
  StaticVector<3> get_Px_Py_Pz() const
  {
    const double k = Pc / norm3(xp, yp, 1000.0);
    return StaticVector<3>(k * xp, k * yp, k * 1000.0);
  }
  StaticVector<3> get_px_py_pz(double P_ref) const
  {
    const double k = 1000.0 * Pc / (norm3(xp, yp, 1000.0) * P_ref);
    return StaticVector<3>(k * xp, k * yp, k * 1000.0);
  }
  StaticVector<3> get_Vx_Vy_Vz() const
  {
    const double k = get_beta() / norm3(xp, yp, 1000.0);
    return StaticVector<3>(k * xp, k * yp, k * 1000.0);
  }
  StaticVector<3> get_Sx_Sy_Sz() const { return StaticVector<3>(Sx, Sy, Sz); }
  StaticVector<4> get_four_momentum() const
  {
    const StaticVector<3> P = get_Px_Py_Pz();
    return StaticVector<4>(get_total_energy(), P[0], P[1], P[2]);
  }
  StaticVector<4> get_four_velocity() const
  {
    const double g = get_gamma();
    const StaticVector<3> V = get_Vx_Vy_Vz();
    return StaticVector<4>(g, g * V[0], g * V[1], g * V[2]);
  }
};

#ifndef SWIG
static_assert(sizeof(Particle) == 16 * 8, "Particle must be sixteen 8-byte slots");
static_assert(alignof(Particle) == 8);
static_assert(std::is_trivially_copyable_v<Particle>);
static_assert(std::is_standard_layout_v<Particle>);
static_assert(offsetof(Particle, id) == 11 * 8 && offsetof(Particle, pdg_id) == 11 * 8 + 4);
static_assert(offsetof(Particle, anomalous_magnetic_moment) == 15 * 8);
#endif

#endif
