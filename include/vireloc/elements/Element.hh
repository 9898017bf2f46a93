// The abstract base of every beam-line element, the containers Lattice and
// Volume included. It holds what every element shares (aperture, transverse
// size, name, the four step counts, an optional space-charge engine, the
// attached collective effects, the back pointers to its container) and the
// generic s-based tracking step track_beam (Element_track.cc).
//
// Units: lengths and S in m at the interface; particle coordinates and field
// positions in mm (z from the entrance plane), t in mm/c; fields E in V/m and
// B in T. Loss marks made inside an element are element-local: the distance
// in m from the entrance at which the particle was lost.
//
// track0 advances one good particle from step boundary from_step to to_step
// of nsteps equal steps (to_step < from_step: backwards). It is const and runs
// concurrently for different particles; thread indexes per-thread scratch and
// is below the thread count of the call (VRL::effective_number_of_threads()
// read at the start of track_beam, never more than max(1, number_of_threads)).
//
// The order of the virtual operations is part of the interface (the Python
// directors depend on it); new virtual operations go after the last one.
//
// Copies start with no parent container (a copy is in no container until one
// adopts it), clone the effects of their source and share its space-charge
// engine (an element appended to a line keeps the engine given to it);
// assignment keeps the target's own engine.
//
// The container-facing operations (set_offsets, get_offsets, scatter_element,
// get_S, remove, replace_with, insert*) are implemented in
// src/elements/Element_container.cc, which the Lattice and the Volume own.
#ifndef VIRELOC_ELEMENTS_ELEMENT_HH
#define VIRELOC_ELEMENTS_ELEMENT_HH

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/elements/Aperture.hh"
#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/elements/TransportTable.hh"
#include "vireloc/elements/Visitor.hh"
#include "vireloc/runtime/Frame.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/VectorNd.hh"

#ifndef SWIG
#include <valarray>
#endif

class SpaceCharge;
class Lattice;
struct BlockScratch;
struct BlockStep;
class Volume;
class UserField;

class Element
#ifndef SWIG
    : public std::enable_shared_from_this<Element>
#endif
{
#ifndef SWIG
protected:
  Aperture aperture;
  double half_width = std::numeric_limits<double>::infinity();   // mm
  double half_height = std::numeric_limits<double>::infinity();  // mm
  std::string name;
  int nsteps = 1;      // integration steps of the tracking step
  int cfx_nsteps = 0;  // collective-effect kicks (0: none)
  int sc_nsteps = 0;   // space-charge kicks (0: none)
  int tt_nsteps = 0;   // transport-table samples (0: none)
  ParticleSelector selector;
  std::shared_ptr<SpaceCharge> sc_engine;    // null: VRL::SC_engine
  std::valarray<MatrixNd> sc_forces;         // per bunch, scratch of the step
  std::valarray<MatrixNd> cfx_forces;        // per bunch, scratch of the step
  Lattice *parent_lattice = nullptr;         // not owning; set by the Lattice
  Volume *parent_volume = nullptr;           // not owning; set by the Volume
  std::vector<std::shared_ptr<CollectiveEffect>> collective_effects;
  // Set by the generic tracking step: every particle of the beam was good
  // when it returned, as its last pass over the particles found, so that
  // the lattice need not read them again to find losses. An override of
  // track_beam that changes particles after calling the generic step clears
  // it.
  bool exit_all_good = false;

  friend class Lattice;
  friend class Volume;

  Element() = default;
  Element(const Element &other);

  // Whether n is a count of at least 0; if not, the refusal goes to VRL::error().
  static bool count_accepted(int n, const char *where);
#endif

public:
  Element &operator=(const Element &other);

  // ---- virtual operations, in their fixed order ----
  virtual void track0_initialize(Bunch6d &bunch, bool backtrack) {}
  virtual void track0_finalize(Bunch6d &bunch, bool backtrack) {}
  virtual void track0_initialize(Beam &beam, bool backtrack);
  virtual void track0_finalize(Beam &beam, bool backtrack);
  virtual void track0(Particle &particle, int from_step, int to_step, int nsteps, size_t thread) const {}
  // The generic tracking step (Element_track.cc). Every exception raised
  // inside leaves as VRL::EXCEPTION (value 1) after its thrower reported it.
  virtual TransportTable track_beam(Beam &beam, bool backtrack);
  virtual const ParticleSelector &get_particle_selector() const { return selector; }
  virtual void accept_(Visitor &visitor) = 0;
  virtual void accept_(ConstVisitor &visitor) const = 0;
  virtual bool needs_autophase() const { return false; }
  virtual void autophase(const Particle &reference) {}
  virtual ~Element();
  virtual std::shared_ptr<Element> clone() const = 0;
  // A size of at least 0 (m; inf: unbounded), else refused.
  virtual void set_width(double width);
  virtual void set_height(double height);
  virtual double get_width() const { return 2.0 * half_width / 1000.0; }
  virtual double get_height() const { return 2.0 * half_height / 1000.0; }
  virtual double get_length() const { return 0.0; }
  // A negative count is refused.
  virtual void set_tt_nsteps(int n) { if (count_accepted(n, "Element::set_tt_nsteps()")) tt_nsteps = TransportTable::checked_samples(n, "Element::set_tt_nsteps"); }
  virtual void set_sc_nsteps(int n) { if (count_accepted(n, "Element::set_sc_nsteps()")) sc_nsteps = TransportTable::checked_samples(n, "Element::set_sc_nsteps", "kick steps"); }
  virtual void set_cfx_nsteps(int n) { if (count_accepted(n, "Element::set_cfx_nsteps()")) cfx_nsteps = TransportTable::checked_samples(n, "Element::set_cfx_nsteps", "kick steps"); }
  virtual void set_nsteps(int n) { if (count_accepted(n, "Element::set_nsteps()")) nsteps = n; }
  // (E in V/m, B in T) at (x, y, z) mm and t mm/c in the element frame;
  // NaN components mark a lost point. Safe to call from many threads at once.
  virtual std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const;
  // Each vector has n or 1 values; two n x 3 matrices (E, B).
  virtual std::pair<MatrixNd, MatrixNd> get_field(const VectorNd &x, const VectorNd &y, const VectorNd &z,
                                                  const VectorNd &t) const;
#ifndef SWIG
  // The fields at n points (x[k], y[k], z[k]) of the element frame at one
  // time t into the columns E[c][k] and B[c][k] (c = 0, 1, 2 for x, y, z):
  // what get_field gives at each, bit for bit.
  // Here a loop over get_field; an element whose field many points at once
  // can take without a call each gives its own.
  virtual void get_fields(size_t n, const double *x, const double *y, const double *z, double t, double *const E[3],
                          double *const B[3]) const;
  // get_fields by field(x, y, z, t), one point after the other.
  template <class Field>
  static void fields_point_by_point(size_t n, const double *x, const double *y, const double *z, double t,
                                    double *const E[3], double *const B[3], const Field &field)
  {
    for (size_t k = 0; k < n; ++k) {
      const auto f = field(x[k], y[k], z[k], t);
      for (size_t c = 0; c < 3; ++c) {
        E[c][k] = f.first[c];
        B[c][k] = f.second[c];
      }
    }
  }

  // Appends the user-written fields this element is or holds, at any depth:
  // a road that samples them through get_field opens a UserFieldScope on
  // the element (UserField.hh).
  virtual void collect_user_fields(std::vector<const UserField *> &fields) const {}

  // ---- the block road of a Lattice (BlockStep.hh, Lattice_blocks.cc) ----
  // Whether this element's track_beam is, for every particle, nothing but
  // what step_block does, so that a run of such elements can take the
  // particles block by block. A class says so for itself only: a class
  // derived from it may track its own way, and says so again if it can.
  virtual bool steps_blocks() const { return false; }
  // What track_beam does to each of the m particles at p (the lost ones are
  // left as they are): by default track0 of every good particle, then the
  // exit aperture. w is what the block's particles carry from element to
  // element of the run; an element that changes the particles' slopes
  // without keeping their drift rates there says so in it.
  virtual void step_block(Particle *p, size_t m, const BlockStep &step, size_t thread, BlockScratch &w) const;
  // Whether step_block moves x, y and t only (a field-free flight).
  virtual bool step_moves_positions_only() const { return false; }
  // Whether step_block may change the particles' momenta (Pc).
  virtual bool step_changes_momenta() const { return true; }
  // Around the runs of the block road: begin_blocks before the first block
  // of a run this element is in (on the calling thread; the block steps
  // then come from threads below `threads`), end_blocks after the run. What
  // track_beam sets up before its steps and checks after them: end_blocks
  // with report true throws what track_beam would throw after its steps;
  // with report false (the run was left by an exception) it only releases.
  virtual void begin_blocks(size_t threads) {}
  virtual void end_blocks(bool report) {}
  // Whether the entrance and exit operations of track_beam
  // (track0_initialize, track0_finalize) leave the particles as they are,
  // so that the space-charge force found at the exit of the element before
  // may serve this element's entrance kick, and the force of its exit kick
  // the next element's (SpaceChargeHandover). By default: when the element
  // steps blocks.
  virtual bool leaves_particles_at_ends() const { return steps_blocks(); }
  // Off: the entrance space-charge kick of track_beam takes a pass over the
  // particles of its own instead of being given in the first step's pass
  // (the same bits either way). For comparisons.
  static void set_entrance_kick_in_step(bool on);
  // Off: the lattice reads every particle after each element and kick to
  // find losses instead of taking what the element's or kick's last pass
  // over the particles found (the same results either way). For
  // comparisons.
  static void set_losses_from_last_pass(bool on);
  static bool losses_from_last_pass();
#endif

  // ---- counts and label ----
  int get_nsteps() const { return nsteps; }
  int get_cfx_nsteps() const { return cfx_nsteps; }
  int get_sc_nsteps() const { return sc_nsteps; }
  int get_tt_nsteps() const { return tt_nsteps; }
  const std::string &get_name() const { return name; }
  void set_name(const std::string &n) { name = n; }

  // ---- aperture (half axes in m at this interface) ----
  // Half axes that are not finite are refused with an exception.
  void set_aperture(double a, double b = -1.0, const char *shape = "circular");
  void set_aperture_x(double a);
  void set_aperture_y(double b);
  void set_aperture_shape(const char *shape) { aperture.set_aperture_shape(shape); }
  double get_aperture_x() const { return aperture.aperture_x / 1000.0; }
  double get_aperture_y() const { return aperture.aperture_y / 1000.0; }
  const char *get_aperture_shape() const { return aperture.get_aperture_shape(); }
  double get_aperture_area() const { return aperture.get_aperture_area(); }
  // (x, y) in mm; a lost particle is tested like any other.
  bool is_point_inside_aperture(double x, double y) const { return aperture.is_point_inside(x, y); }
  bool is_particle_inside_aperture(const Particle &p) const { return aperture.is_point_inside(p.x, p.y); }
  bool is_particle_inside_aperture(const ParticleT &p) const { return aperture.is_point_inside(p.X, p.Y); }
#ifndef SWIG
  const Aperture &get_aperture() const { return aperture; }
  Lattice *get_parent_lattice() const { return parent_lattice; }
  Volume *get_parent_volume() const { return parent_volume; }
  void set_parent_lattice(Lattice *l) { parent_lattice = l; }
  void set_parent_volume(Volume *v) { parent_volume = v; }
#endif

  // ---- collective effects and space charge ----
  // Stores a clone of the effect whose owner is this element.
  void add_collective_effect(const std::shared_ptr<CollectiveEffect> &effect);
  void clear_collective_effects() { collective_effects.clear(); }
  std::vector<std::shared_ptr<CollectiveEffect>> get_collective_effects() const { return collective_effects; }
#ifndef SWIG
  // The attached effects in place, for the tracking roads (no copy per kick).
  const std::vector<std::shared_ptr<CollectiveEffect>> &collective_effects_in_place() const
  {
    return collective_effects;
  }
#endif
  // Null restores the use of VRL::SC_engine.
  void set_sc_engine(std::shared_ptr<SpaceCharge> engine);
#ifndef SWIG
  const std::shared_ptr<SpaceCharge> &get_sc_engine() const { return sc_engine; }
  // The engine of this element's own space-charge kicks: its own, else VRL::SC_engine.
  std::shared_ptr<SpaceCharge> space_charge_engine() const;
#endif

  // ---- the element in its container (Element_container.cc) ----
  // Offsets in m, angles in rad, reference "entrance", "center" or "exit".
  void set_offsets(double x, double y, double z, double roll = 0.0, double pitch = 0.0, double yaw = 0.0,
                   const std::string &reference = "entrance");
  void set_offsets(const Frame &frame);
  // Origin x, y, z (mm) and quaternion w, x, y, z: at least seven values.
  void set_offsets(const MatrixNd &m);
  Frame get_offsets() const;
  // sigma_x, y, z in mm; sigma_roll, pitch, yaw in mrad.
  void scatter_element(double sigma_x, double sigma_y, double sigma_z, double sigma_roll, double sigma_pitch,
                       double sigma_yaw, const std::string &reference = "entrance");
  // m; NaN when the element is in no container or is not found there.
  double get_S(const std::string &reference = "exit") const;
  void remove();
  void replace_with(std::shared_ptr<Element> element);
  void insert_ref(std::shared_ptr<Element> element, double x = 0.0, double y = 0.0, double z = 0.0,
                  const std::string &reference = "entrance");
  void insert_ref(std::shared_ptr<Element> element, double x, double y, double z, double roll, double pitch,
                  double yaw, const std::string &reference = "entrance");
  void insert_ref_after(std::shared_ptr<Element> element, double x, double y, double z, double roll, double pitch,
                        double yaw, const std::string &reference = "entrance");
  void insert(std::shared_ptr<const Element> element, double x = 0.0, double y = 0.0, double z = 0.0,
              const std::string &reference = "entrance");
  void insert(std::shared_ptr<const Element> element, double x, double y, double z, double roll, double pitch,
              double yaw, const std::string &reference = "entrance");
  void insert_after(std::shared_ptr<const Element> element, double x = 0.0, double y = 0.0, double z = 0.0,
                    const std::string &reference = "entrance");
  void insert_after(std::shared_ptr<const Element> element, double x, double y, double z, double roll,
                    double pitch, double yaw, const std::string &reference = "entrance");

#ifndef SWIG
protected:
  // The exit aperture of step_block: marks the good particles outside it.
  void block_exit_aperture(Particle *p, size_t m, const BlockStep &step) const;
  // Points the owner of every attached effect at this element (empty when it
  // is not owned by a shared pointer). Every clone calls it on its copy.
  void adopt_collective_effects();

  // The clone of every concrete class: a shared copy whose effects point at it.
  template <typename T>
  static std::shared_ptr<Element> clone_of(const T &element)
  {
    auto copy = std::make_shared<T>(element);
    copy->adopt_collective_effects();
    return copy;
  }
#endif
};

#endif
