// Test elements, effects and bunches shared by the lattice tests.
#ifndef VIRELOC_TESTS_LATTICE_TEST_SUPPORT_HH
#define VIRELOC_TESTS_LATTICE_TEST_SUPPORT_HH

#include <cmath>
#include <memory>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/elements/Element.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/runtime/VRL.hh"

namespace lattice_test {

// n protons of 1 GeV/c spread over a few mm and mrad, deterministic.
inline Bunch6d protons(size_t n, double Pc = 1000.0)
{
  MatrixNd X(n, 6);
  for (size_t i = 0; i < n; ++i) {
    const double u = double(i) / double(n > 1 ? n - 1 : 1) - 0.5;
    X(i, 0) = 4.0 * u;
    X(i, 1) = 1.5 * std::sin(7.0 * u);
    X(i, 2) = -3.0 * std::cos(5.0 * u);
    X(i, 3) = 0.8 * u * u - 0.2;
    X(i, 4) = 0.1 * u;
    X(i, 5) = Pc * (1.0 + 1e-3 * u);
  }
  return Bunch6d(VRL::protonmass, double(n), 1.0, X);
}

// An element that cannot go on: it reports and throws, like an integrator
// that failed.
class Breaker : public Element {
public:
  TransportTable track_beam(Beam &, bool) override
  {
    VRL::error() << "the breaker cannot go on\n";
    throw VRL::EXCEPTION_TRACKING;
  }
  void accept_(Visitor &v) override { v.visit(this); }
  void accept_(ConstVisitor &v) const override { v.visit(this); }
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
};

// The positions and lengths handed to a kick, shared by an effect and its clones.
struct KickLog {
  std::vector<double> S_mm, dS_mm;
};

// A constant horizontal force Fx (MeV/m) on every selected particle.
class ConstantForce : public CollectiveEffect {
public:
  ConstantForce(std::shared_ptr<KickLog> log, double Fx) : log_(std::move(log)), Fx_(Fx) {}
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<ConstantForce>(*this); }
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double dS_mm,
                        const ParticleSelector &selector) override
  {
    log_->S_mm.push_back(S_mm);
    log_->dS_mm.push_back(dS_mm);
    force = MatrixNd(bunch.size(), 3, 0.0);
    for (size_t i = 0; i < bunch.size(); ++i)
      if (selector(bunch[i]))
        force(i, 0) = Fx_;
    return Bunch6d();
  }
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double, const ParticleSelector &) override
  {
    force = MatrixNd(bunch.size(), 3, 0.0);
    return Bunch6dT();
  }

private:
  std::shared_ptr<KickLog> log_;
  double Fx_;
};

// Loses every selected particle with x > x_max at kicks past the entrance
// (S_mm > 0), through a NaN force row.
class LossBeyond : public CollectiveEffect {
public:
  explicit LossBeyond(double x_max) : x_max_(x_max) {}
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<LossBeyond>(*this); }
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double, const ParticleSelector &selector) override
  {
    force = MatrixNd(bunch.size(), 3, 0.0);
    for (size_t i = 0; i < bunch.size(); ++i)
      if (S_mm > 0.0 && selector(bunch[i]) && bunch[i].x > x_max_)
        force(i, 0) = std::nan("");
    return Bunch6d();
  }
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double, const ParticleSelector &) override
  {
    force = MatrixNd(bunch.size(), 3, 0.0);
    return Bunch6dT();
  }

private:
  double x_max_;
};

// A space-charge engine of constant horizontal force, counting its calls.
class ConstantSpaceCharge : public SpaceCharge {
public:
  explicit ConstantSpaceCharge(double Fx) : Fx(Fx) {}
  void compute_force(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &selector) override
  {
    ++calls;
    force = MatrixNd(bunch.size(), 3, 0.0);
    for (size_t i = 0; i < bunch.size(); ++i)
      if (selector(bunch[i]))
        force(i, 0) = Fx;
  }
  void compute_force(MatrixNd &force, const Bunch6dT &bunch, const ParticleSelector &) override
  {
    force = MatrixNd(bunch.size(), 3, 0.0);
  }
  double Fx;
  int calls = 0;
};

// Installs an engine as VRL::SC_engine for the life of the object.
class EngineScope {
public:
  explicit EngineScope(std::shared_ptr<SpaceCharge> engine) : saved_(VRL::SC_engine) { VRL::SC_engine = std::move(engine); }
  ~EngineScope() { VRL::SC_engine = saved_; }

private:
  std::shared_ptr<SpaceCharge> saved_;
};

}  // namespace lattice_test

#endif
