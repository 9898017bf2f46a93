// One macro-particle of a time-based bunch (Bunch6dT): eighteen
// 8-byte slots in memory order mass, Q, N, X, Px, Y, Py, Z, Pz, t0, t1,
// t_lost, lifetime, (id, pdg_id), Sx, Sy, Sz, anomalous_magnetic_moment.
// Units: mm, MeV/c, mm/c, MeV. The particle takes part in the bunch at bunch
// time t when t0 <= t <= t1; t_lost is NaN while it is alive.
//
// Trivially copyable, no virtual operations. The 0-argument constructor
// zero-fills mass, Q, N and the six coordinates.
#ifndef VIRELOC_BUNCH_PARTICLET_HH
#define VIRELOC_BUNCH_PARTICLET_HH

#include <cstdint>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/StaticVector.hh"

#ifndef SWIG
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#endif

class ParticleT {
public:
  double mass = 0.0;  // MeV/c^2
  double Q = 0.0;     // e
  double N = 0.0;
  double X = 0.0;   // mm
  double Px = 0.0;  // MeV/c
  double Y = 0.0;
  double Py = 0.0;
  double Z = 0.0;
  double Pz = 0.0;
  double t0 = -std::numeric_limits<double>::infinity();      // mm/c
  double t1 = std::numeric_limits<double>::infinity();       // mm/c
  double t_lost = std::numeric_limits<double>::quiet_NaN();  // mm/c
  double lifetime = std::numeric_limits<double>::infinity(); // mm/c
  int32_t id = 0;
  int32_t pdg_id = 0;
  double Sx = 0.0, Sy = 0.0, Sz = 0.0;
  double anomalous_magnetic_moment = std::numeric_limits<double>::quiet_NaN();

  ParticleT() = default;
  // Momentum of magnitude P along the direction (xp, yp, 1000).
  ParticleT(double X_, double xp, double Y_, double yp, double Z_, double P) : X(X_), Y(Y_), Z(Z_)
  {
    const double k = P / norm3(xp, yp, 1000.0);
    Px = k * xp;
    Py = k * yp;
    Pz = k * 1000.0;
  }

  bool is_valid() const { return std::isnan(t_lost) && lifetime > 0.0; }
  void lost_at(double t) { t_lost = t; }

  int get_id() const { return id; }
  void set_id(int i) { id = i; }
  int get_pdg_id() const { return pdg_id; }
  void set_pdg_id(int i) { pdg_id = i; }

  double get_Pc() const { return norm3(Px, Py, Pz); }
  double get_Pc_sqr() const { return Px * Px + Py * Py + Pz * Pz; }
  double get_total_energy() const { return norm4_scaled(mass, Px, Py, Pz); }
  double get_total_energy_sqr() const { return mass * mass + Px * Px + Py * Py + Pz * Pz; }
  double get_kinetic_energy() const { return get_total_energy() - mass; }
  double get_delta(double P_ref) const { return (get_Pc() - P_ref) / P_ref; }
  double get_delta_plus_1(double P_ref) const { return get_Pc() / P_ref; }
  double get_beta() const { return std::sqrt(get_beta_sqr()); }
  double get_beta_sqr() const
  {
    const double P2 = get_Pc_sqr();
    return P2 / (mass * mass + P2);
  }
  double get_gamma() const { return get_total_energy() / mass; }
  double get_gamma_sqr() const { return (mass * mass + get_Pc_sqr()) / (mass * mass); }
  double get_pt(double P_ref) const { return (get_total_energy() - std::hypot(mass, P_ref)) * 1000.0 / P_ref; }

  StaticVector<3> get_xp_yp_zp() const { return StaticVector<3>(1000.0 * Px / Pz, 1000.0 * Py / Pz, 1000.0); }
  StaticVector<3> get_Px_Py_Pz() const { return StaticVector<3>(Px, Py, Pz); }
  StaticVector<3> get_px_py_pz(double P_ref) const
  {
    const double k = 1000.0 / P_ref;
    return StaticVector<3>(k * Px, k * Py, k * Pz);
  }
  StaticVector<3> get_Vx_Vy_Vz() const
  {
    const double E = get_total_energy();
    return StaticVector<3>(Px / E, Py / E, Pz / E);
  }
  StaticVector<3> get_Sx_Sy_Sz() const { return StaticVector<3>(Sx, Sy, Sz); }
  StaticVector<4> get_four_momentum() const { return StaticVector<4>(get_total_energy(), Px, Py, Pz); }
  StaticVector<4> get_four_velocity() const
  {
    const double E = get_total_energy();
    const double g = E / mass;
    return StaticVector<4>(g, g * Px / E, g * Py / E, g * Pz / E);
  }
};

#ifndef SWIG
static_assert(sizeof(ParticleT) == 18 * 8, "ParticleT must be eighteen 8-byte slots");
static_assert(alignof(ParticleT) == 8);
static_assert(std::is_trivially_copyable_v<ParticleT>);
static_assert(std::is_standard_layout_v<ParticleT>);
static_assert(offsetof(ParticleT, id) == 13 * 8 && offsetof(ParticleT, pdg_id) == 13 * 8 + 4);
static_assert(offsetof(ParticleT, anomalous_magnetic_moment) == 17 * 8);
#endif

#endif
