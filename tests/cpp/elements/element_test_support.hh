// Test doubles of the element tests: a recording element, a recording
// collective effect and a constant-force space-charge engine.
#ifndef VIRELOC_TESTS_ELEMENTS_ELEMENT_TEST_SUPPORT_HH
#define VIRELOC_TESTS_ELEMENTS_ELEMENT_TEST_SUPPORT_HH

#include <mutex>
#include <tuple>
#include <vector>

#include "vireloc/elements/Element.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "../test_support.hh"

// An element of length L whose track0 records its step arguments and moves
// x by the number of steps covered.
class RecordingElement : public Element {
public:
  double L = 1.0;
  mutable std::mutex lock;
  mutable std::vector<std::tuple<int, int, int>> calls;
  bool throw_in_track0 = false;

  explicit RecordingElement(double length = 1.0) : L(length) {}
  RecordingElement(const RecordingElement &o) : Element(o), L(o.L) {}

  void track0(Particle &p, int from, int to, int n, size_t thread) const override
  {
    if (throw_in_track0)
      throw std::runtime_error("track0 failed");
    p.x += to - from;
    std::lock_guard<std::mutex> g(lock);
    calls.emplace_back(from, to, n);
  }
  void accept_(Visitor &v) override { v.visit(this); }
  void accept_(ConstVisitor &v) const override { v.visit(this); }
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
  double get_length() const override { return L; }

  using Element::collective_effects;
};

// Records the S and dS of every call; gives every selected particle the force F.
class RecordingEffect : public CollectiveEffect {
public:
  struct Call {
    double S_mm, dS_mm;
    size_t bunches;
  };
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
  double F[3] = {0, 0, 0};
  // Particles created per bunch, appended after the kick.
  int create = 0;
  int created_bunches = -1;  // -1: one per input bunch

  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<RecordingEffect>(*this); }
  Beam compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm, double dS_mm,
                     const ParticleSelector &selector) override
  {
    calls->push_back(Call{S_mm, dS_mm, beam.size()});
    Beam created = CollectiveEffect::compute_force(forces, beam, S_mm, dS_mm, selector);
    if (created_bunches >= 0)
      created.resize(size_t(created_bunches));
    return created;
  }
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double, double, const ParticleSelector &selector) override
  {
    force = MatrixNd(bunch.size(), 3, 0.0);
    for (size_t i = 0; i < bunch.size(); ++i)
      if (selector(bunch.particles[i]))
        for (int j = 0; j < 3; ++j)
          force(Eigen::Index(i), j) = F[j];
    Bunch6d created{size_t(create)};
    for (auto &p : created.particles) {
      p.mass = 0.511;
      p.Q = -1;
      p.Pc = 1.0;
      p.x = 123.0;
    }
    return created;
  }
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double, const ParticleSelector &) override
  {
    force = MatrixNd(bunch.size(), 3, 0.0);
    return Bunch6dT();
  }
};

// Constant force on every selected particle; records the bunch S of every call.
class ConstantForceEngine : public SpaceCharge {
public:
  double F[3] = {0, 0, 0};
  std::vector<double> S_seen;

  void compute_force(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &selector) override
  {
    S_seen.push_back(bunch.S);
    force.resize(bunch.size(), 3);
    for (size_t i = 0; i < bunch.size(); ++i)
      for (int j = 0; j < 3; ++j)
        force(Eigen::Index(i), j) = selector(bunch.particles[i]) ? F[j] : 0.0;
  }
  void compute_force(MatrixNd &force, const Bunch6dT &bunch, const ParticleSelector &) override
  {
    force = MatrixNd(bunch.size(), 3, 0.0);
  }
};

// Tracks beam through e; the value of the VRL::EXCEPTION thrown (-1: none)
// and what was written to the error stream.
inline std::pair<int, std::string> track_expecting_exception(Element &e, Beam &beam)
{
  int value = -1;
  const std::string err = captured_stderr([&] {
    try {
      e.track_beam(beam, false);
    } catch (VRL::EXCEPTION x) {
      value = int(x);
    }
  });
  return {value, err};
}

inline Bunch6d electron_bunch(size_t n, double Pc = 100.0)
{
  Bunch6d b(n);
  for (size_t i = 0; i < n; ++i) {
    Particle &p = b.particles[i];
    p.mass = 0.51099895;
    p.Q = -1;
    p.N = 1;
    p.x = 0.1 * double(i);
    p.xp = 0.5;
    p.yp = -0.25;
    p.Pc = Pc;
  }
  return b;
}

#endif
