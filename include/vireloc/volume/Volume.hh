// A region of space holding elements placed anywhere by frames, bounded by
// an entrance plane s0 and an exit plane s1, and the time-based tracking
// engine that integrates a BeamT through the superposed fields of the placed
// elements. A Volume is itself an Element, so it can stand in a Lattice:
// there it converts the s-based beam on s0 and hands back the beam recorded
// on s1.
//
// Units: inside, positions in mm (Volume coordinates), momenta in MeV/c,
// times in mm/c, fields in V/m and T. At the interface of add, add_ref,
// set_length and the plane setters lengths are in m and angles in rad.
//
// Invariants: every placed Bpm is in `bpms`, every other placed element in
// `elements`; each record's `effective` frame is placement * offset; the
// record's length (mm) and Boundless flag are taken at placement. A placed
// element's parent-volume link is cleared when the Volume lets it go
// (clear, destruction), so a shared element never calls into a dead Volume.
// A Volume can never hold itself, directly or through other containers.
//
// Tracking: a particle is lost where its accepted path leaves the Volume's
// aperture between s0 and s1, located within a billionth of the step that
// crosses it (of one step dt_mm where no field acts and a whole macro step
// is drifted over at once), whatever the integrator and dt_mm (a trial
// stage outside is no loss). "leapfrog" and "yoshida4" turn the momentum by
// the exact rotation of the magnetic field at each kick, so |P| is kept in
// a pure magnetic field and the schemes keep their orders two and four;
// the kicks of "yoshida4" lie within each step; a step of either that
// crosses the entrance or exit plane of a placed element whose field ends
// there is cut on it. Crossings of s0, s1 and the screens are found in the
// macro step after which a particle is seen on the other side, and landed
// within it with the run's own integrator, from the states its steps
// passed through (the sides of the planes are tested after every step):
// the split and exact schemes and the fixed-step stepper land by a forward
// part of the first step that crossed, from the state before it, so a hit
// carries the integrator's error and no other, also where a field ends on
// the plane; the adaptive codes go back from the end of the last step that
// crossed, never before its start: the one-step codes by one step of their
// own stepper to the time found on the cubic Hermite interpolant between
// the two ends of that step, refined by Newton's rule on the plane's local
// z (msadams, and any landing that does not settle so, by an adaptive
// search). Only crossings within the run are recorded; a particle
// that crosses a plane and comes back within one macro step is not seen
// there. A run without an end time stops, with a warning, after a step in which nothing
// moved. When a Volume stands in a Lattice, the rows it adds to the
// Lattice's table are written in the line's frame.
//
// Nothing may change the records, the planes or the static fields while a
// run is in progress: get_field is called from every worker at once.
#ifndef VIRELOC_VOLUME_VOLUME_HH
#define VIRELOC_VOLUME_VOLUME_HH

#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/BeamT.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/elements/Element.hh"
#include "vireloc/elements/Offset.hh"
#include "vireloc/elements/TransportTable.hh"
#include "vireloc/runtime/Frame.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/volume/TrackingOptions.hh"
#include "vireloc/runtime/finite_inputs.hh"

#ifndef SWIG
#include <valarray>
#endif

class ResidenceWeights;
class Bpm;
class Coil;
class ConstVisitor;
class Corrector;
class Drift;
class Lattice;
class Multipole;
class Quadrupole;
class RF_Field;
class SBend;
class Screen;
class Sextupole;
class Solenoid;
class Visitor;

class Volume : public Element, public TrackingOptions {
public:
#ifndef SWIG
  // One placed element. `rot` is the rotation matrix of effective.rotation,
  // kept beside it so that the field sum needs no quaternion algebra.
  struct Placed_element {
    Frame placement;
    Offset offset;
    Frame effective;
    std::shared_ptr<Element> element;
    bool boundless = false;
    bool drift = false;   // the element is a Drift
    double length = 0.0;  // mm
    double rot[3][3];     // of effective.rotation, row-major

    Placed_element(const Frame &placement, std::shared_ptr<Element> element);
    Placed_element(const Frame &placement, const Offset &offset, std::shared_ptr<Element> element);
    // Recomputes effective and rot from placement and offset.
    void update_effective();
    // A Drift whose fields are zero now (set at any time, before or after
    // placing): only its aperture is sampled.
    bool fieldless() const;
  };

  // A screen plane of a run: a transport-table screen (no Screen), a placed
  // Screen, or a temporary Screen standing for a Bpm.
  struct Screen_plane {
    Frame frame;
    Screen *screen = nullptr;
  };

  // A landed crossing: the particle's index at the end of its macro step
  // and the s-based particle in the plane's frame.
  struct Plane_hit {
    size_t index;
    Particle particle;
  };
#endif

protected:
#ifndef SWIG
  std::vector<Placed_element> elements;
  std::vector<Placed_element> bpms;
  Frame s0, s1;
  std::vector<Screen_plane> tt_screens;
  double length = std::numeric_limits<double>::quiet_NaN();  // m; NaN: distance s0-s1
  TransportTable transport_table;
  Beam beam_at_s0, beam_at_s1;
  std::vector<Beam> beam_at_screens;
  std::vector<Beam> beam_at_tt_screens;
  StaticVector<3> static_Efield = StaticVector<3>(0.0, 0.0, 0.0);  // V/m
  StaticVector<3> static_Bfield = StaticVector<3>(0.0, 0.0, 0.0);  // T
  std::list<ParticleT> lost_particles;
  // Working storage of accumulate_forces_from_collective_effects, kept only
  // so that its storage is reused from one kick to the next.
  struct Cfx_scratch {
    std::valarray<MatrixNd> sum, effect;  // per bunch: the element's summed forces, one effect's forces
    BeamT copies;                         // the marked copy of the beam handed to the effects
    BeamT created;                        // the particles the effects created, Volume frame
    std::vector<BeamT> returned;          // the trains of the element's effects, in effect order
    std::vector<size_t> counts;           // marked copies per task
    std::vector<size_t> marked;           // marked copies per bunch, for the element in hand
    // Per bunch: the element (its ordinal among those with effects) for
    // which its copy was made with no particle marked; SIZE_MAX when none.
    std::vector<size_t> unmarked_for;
  };
  mutable Cfx_scratch cfx_scratch;
#endif

public:
  Volume();
  Volume(const Volume &other);
  Volume &operator=(const Volume &other);
  ~Volume() override;

  // ---- Element operations ----
  TransportTable track_beam(Beam &beam, bool backtrack) override;
  void accept_(Visitor &visitor) override;
  void accept_(ConstVisitor &visitor) const override;
  bool needs_autophase() const override;
  // The Element form: autophase(Bunch6d) of a bunch holding only the
  // particle; the result is dropped.
  void autophase(const Particle &reference) override;
  std::shared_ptr<Element> clone() const override;
  double get_length() const override;
#ifndef SWIG
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  // The fields at n points at one time, each as get_field gives it, bit for
  // bit: element by element over the points, one get_fields call of each
  // placed element for the points it holds; into the columns E[c][k], B[c][k].
  void get_fields(size_t n, const double *x, const double *y, const double *z, double t, double *const E[3],
                  double *const B[3]) const override;
  void collect_user_fields(std::vector<const UserField *> &fields) const override;
#endif
  using Element::get_field;
  // L in m; NaN returns to the distance between the planes; an infinite
  // length is refused.
  void set_length(double L) { if (finite_inputs::accept(!std::isinf(L), "Volume::set_length()")) length = L; }

  // ---- placement (x, y, z in m; angles in rad) ----
  // Each refuses an empty pointer with an error and no change, and a volume
  // that would come to hold itself, or nest too deep, with RefusedInput.
  void add_ref(std::shared_ptr<Element> e, double x, double y, double z, double roll, double pitch, double yaw,
               const std::string &reference = "entrance");
  void add_ref(std::shared_ptr<Element> e, double x = 0.0, double y = 0.0, double z = 0.0,
               const std::string &reference = "entrance")
  {
    add_ref(std::move(e), x, y, z, 0.0, 0.0, 0.0, reference);
  }
  void add_ref(std::shared_ptr<Lattice> l, double x, double y, double z, double roll, double pitch, double yaw,
               const std::string &reference = "entrance");
  void add_ref(std::shared_ptr<Lattice> l, double x = 0.0, double y = 0.0, double z = 0.0,
               const std::string &reference = "entrance")
  {
    add_ref(std::move(l), x, y, z, 0.0, 0.0, 0.0, reference);
  }
  void add_ref(std::shared_ptr<Volume> v, double x, double y, double z, double roll, double pitch, double yaw,
               const std::string &reference = "entrance");
  void add_ref(std::shared_ptr<Volume> v, double x = 0.0, double y = 0.0, double z = 0.0,
               const std::string &reference = "entrance")
  {
    add_ref(std::move(v), x, y, z, 0.0, 0.0, 0.0, reference);
  }
  void add(std::shared_ptr<const Element> e, double x, double y, double z, double roll, double pitch, double yaw,
           const std::string &reference = "entrance");
  void add(std::shared_ptr<const Element> e, double x = 0.0, double y = 0.0, double z = 0.0,
           const std::string &reference = "entrance")
  {
    add(std::move(e), x, y, z, 0.0, 0.0, 0.0, reference);
  }
  void add(std::shared_ptr<const Lattice> l, double x, double y, double z, double roll, double pitch, double yaw,
           const std::string &reference = "entrance");
  void add(std::shared_ptr<const Lattice> l, double x = 0.0, double y = 0.0, double z = 0.0,
           const std::string &reference = "entrance")
  {
    add(std::move(l), x, y, z, 0.0, 0.0, 0.0, reference);
  }
  void add(std::shared_ptr<const Volume> v, double x, double y, double z, double roll, double pitch, double yaw,
           const std::string &reference = "entrance");
  void add(std::shared_ptr<const Volume> v, double x = 0.0, double y = 0.0, double z = 0.0,
           const std::string &reference = "entrance")
  {
    add(std::move(v), x, y, z, 0.0, 0.0, 0.0, reference);
  }

  void clear();
  size_t size() const { return elements.size(); }
  // The element of record i of `elements`; std::out_of_range otherwise.
  std::shared_ptr<Element> get_element(size_t i) const;

  // ---- reference times ----
  void set_t0(double t0);
  void unset_t0();

  // ---- results of the last run ----
  // X Px Y Py Z Pz t_lost mass Q N id, one row per lost particle.
  MatrixNd get_lost_particles() const;
  Beam get_beam_at_s0() const { return beam_at_s0; }
  Beam get_beam_at_s1() const { return beam_at_s1; }
  // Empty bunches before any run.
  Bunch6d get_bunch_at_s0() const;
  Bunch6d get_bunch_at_s1() const;
  std::vector<Beam> get_beam_at_screens() const { return beam_at_screens; }
  std::vector<Beam> get_beam_at_tt_screens() const { return beam_at_tt_screens; }
  std::vector<Bunch6d> get_bunch_at_screens() const;
  std::vector<Bunch6d> get_bunch_at_tt_screens() const;
  std::vector<MatrixNd> get_transport_table(const char *format = "%mean_Z %mean_X %mean_Y %emitt_x %emitt_y") const;
  std::vector<MatrixNd> get_transport_table_from_screens(const char *format = "%S %mean_x %mean_y %emitt_x %emitt_y") const;

  // ---- static fields ----
  StaticVector<3> get_static_Efield() const { return static_Efield; }
  StaticVector<3> get_static_Bfield() const { return static_Bfield; }
  void set_static_Efield(double Ex, double Ey, double Ez) { finite_inputs::assign(static_Efield, Ex, Ey, Ez, "set_static_Efield()"); }
  void set_static_Bfield(double Bx, double By, double Bz) { finite_inputs::assign(static_Bfield, Bx, By, Bz, "set_static_Bfield()"); }

  // ---- tracking ----
  BeamT track(const BeamT &beam);
  BeamT track(const BeamT &beam, const TrackingOptions &options);
  BeamT btrack(const BeamT &beam);
  BeamT btrack(const BeamT &beam, const TrackingOptions &options);
  Beam track(const Beam &beam);
  Beam track(const Beam &beam, const TrackingOptions &options);
  Bunch6dT track(const Bunch6dT &bunch);
  Bunch6dT track(const Bunch6dT &bunch, const TrackingOptions &options);
  Bunch6dT btrack(const Bunch6dT &bunch);
  Bunch6dT btrack(const Bunch6dT &bunch, const TrackingOptions &options);
  // An empty bunch when nothing reached s1.
  Bunch6d track(const Bunch6d &bunch);
  Bunch6d track(const Bunch6d &bunch, const TrackingOptions &options);

  // ---- autophase (Volume_autophase.cc) ----
  // Puts every RF element with an unset t0 that lies between the planes on
  // crest, one after the other in placement order, by tracking the bunch's
  // average particle (carrying the bunch's charge) to s1; then a last run
  // gives the unset Screens their crossing times. Returns the momentum
  // (MeV/c) of that particle at s1, NaN when none arrives (with an error
  // when an RF element was being put on crest).
  // The options, the element list and VRL::quiet are as before the call.
  double autophase(const Bunch6dT &bunch);
  double autophase(const Bunch6dT &bunch, const TrackingOptions &options);
  // The bunch converted on s0 first.
  double autophase(const Bunch6d &bunch);
  double autophase(const Bunch6d &bunch, const TrackingOptions &options);

  // ---- queries and visitors (Volume_queries.cc) ----
  // By dynamic type, in placement order; Bpm elements are searched in their
  // own list. Nothing is descended into: a placed lattice or volume is one
  // element.
#ifndef SWIG
  template <class T>
  std::vector<std::shared_ptr<T>> get_elements() const
  {
    std::vector<std::shared_ptr<T>> found;
    for (const auto &r : records_holding<T>())
      if (auto p = std::dynamic_pointer_cast<T>(r.element))
        found.push_back(std::move(p));
    return found;
  }
  template <class T>
  size_t element_count() const
  {
    size_t n = 0;
    for (const auto &r : records_holding<T>())
      n += dynamic_cast<const T *>(r.element.get()) != nullptr;
    return n;
  }
#endif
  size_t get_nbpms() const;
  size_t get_ncorrectors() const;
  std::vector<std::shared_ptr<RF_Field>> get_rf_elements() const;
  std::vector<std::shared_ptr<Quadrupole>> get_quadrupoles() const;
  // Correctors included: they are multipoles.
  std::vector<std::shared_ptr<Multipole>> get_multipoles() const;
  std::vector<std::shared_ptr<Sextupole>> get_sextupoles() const;
  std::vector<std::shared_ptr<Corrector>> get_correctors() const;
  std::vector<std::shared_ptr<Solenoid>> get_solenoids() const;
  std::vector<std::shared_ptr<Screen>> get_screens() const;
  std::vector<std::shared_ptr<SBend>> get_sbends() const;
  std::vector<std::shared_ptr<Drift>> get_drifts() const;
  std::vector<std::shared_ptr<Coil>> get_coils() const;
  std::vector<std::shared_ptr<Bpm>> get_bpms() const;
  // The placed elements, then the Bpm elements, whose name matches the shell
  // pattern (POSIX fnmatch, no flags: "/" and a leading dot are plain).
  std::vector<std::shared_ptr<Element>> get_elements_by_name(const char *pattern) const;
  // visit(this), then each placed element (not the Bpm elements) unless the
  // visitor's should_stop(), asked before each, says to end the walk.
  void accept(Visitor &visitor);
  void accept(ConstVisitor &visitor) const;

  // ---- misalignment (Volume_scatter.cc) ----
  // Gaussian offsets of the records of one type ("bpm", "drift", "sbend",
  // "volume", "lattice", "absorber", "solenoid", "sextupole", "multipole",
  // "corrector", "quadrupole", "rf_element"), or of every record: sigmas in
  // mm and mrad, drawn record by record in the order x, y, z, roll, pitch,
  // yaw (a zero sigma draws nothing), replacing the record's offset; the
  // placement is never changed. Aligning resets offsets to the identity
  // ("drift" is not a type that aligns). An unknown or unmatched type warns
  // and changes nothing.
  void scatter_elements(const std::string &type, double sigma_x, double sigma_y, double sigma_z, double sigma_roll,
                        double sigma_pitch, double sigma_yaw, const std::string &reference = "entrance");
  void scatter_elements(double sigma_x, double sigma_y, double sigma_z, double sigma_roll, double sigma_pitch,
                        double sigma_yaw, const std::string &reference = "entrance");
  void align_elements(const std::string &type);
  void align_elements();

  // ---- reference planes and frames (Volume_planes.cc) ----
  Frame get_s0() const { return s0; }
  Frame get_s1() const { return s1; }
  // One row or one column: the scalar form with its first value; otherwise
  // at least seven values: x, y, z (mm) and the quaternion w, x, y, z.
  void set_s0(const MatrixNd &M);
  void set_s1(const MatrixNd &M);
  void set_s0(double z);
  void set_s1(double z);
  void set_s0(double x, double y, double z);
  void set_s1(double x, double y, double z);
  void set_s0(double x, double y, double z, double roll, double pitch, double yaw);
  void set_s1(double x, double y, double z, double roll, double pitch, double yaw);
  void set_s0(const Bunch6dT &bunch, double t = 0.0);
  void set_s1(const Bunch6dT &bunch, double t = 0.0);
  // A frame as get_s0() and get_s1() give it (origin in mm), its quaternion
  // normalised.
  void set_s0(const Frame &frame);
  void set_s1(const Frame &frame);
  // L in m.
  void set_s0_from_s1(const Bunch6d &bunch, double L);
  void set_s1_from_s0(const Bunch6d &bunch, double L);
  // m.
  double get_path_length(const Bunch6d &bunch);
#ifndef SWIG
  Frame get_frame_from_tracking(const Bunch6dT &bunch, double t);
  Frame get_frame_from_tracking(const Frame &plane, const Bunch6d &bunch, double S);
  std::vector<Frame> put_screen_frames(const Bunch6d &bunch, double L, size_t n);

  // ---- engine (Volume_track.cc) ----
  // The time-based run. `autophasing` is true only in the last run of an
  // autophase: Screens with an unset t0 then take it from their first
  // crossing instead of recording. `rest_past_far_plane`: the caller keeps
  // only the hits on the far plane of the particles that reach it, so that
  // the run may stop pushing those that nothing acts on or records any
  // more and bring them to the end time along their lines at the end
  // (their end state then equals the pushed one to rounding).
  BeamT track_beamt(BeamT beam, bool autophasing, bool rest_past_far_plane = false);
  // Within a run: a period left at 0 for effects or an own engine that are
  // there is chosen (cfx_dt_mm, sc_dt_mm; from cfx_nsteps or sc_nsteps of
  // the Volume when set), with one line naming the option.
  void choose_unset_periods();

  // ---- collective effects (Volume_effects.cc) ----
  // The forces (one N_b x 3 matrix per bunch, MeV/m, Volume frame) of the
  // effects of the placed elements on the particles inside each element
  // (both ends of its length included, within its aperture), seen in the
  // element's frame, then of the Volume's own effects on the particles
  // within its aperture. Returns, per bunch, whether any particle was handed
  // to an effect, and the particles the effects created, in the Volume
  // frame. Not reentrant: it writes the Volume's working storage.
  // With `weights` (a time-based run's), a particle is handed to the effects
  // of an element when it spent time inside it since the last kick, wherever
  // it is now, and its row is scaled by that time over dt_mm (the rule is in
  // ResidenceWeights.hh). With `unchanged` as well (per bunch: nothing of
  // it changed since the last call, and none of its particles spent time
  // inside since then), such a bunch is not copied again for an element
  // when its copy for that element marked none: the copy stands.
  std::pair<std::vector<bool>, BeamT> accumulate_forces_from_collective_effects(
      std::valarray<MatrixNd> &forces, const BeamT &beam, double dt_mm, const ParticleSelector &selector,
      const ResidenceWeights *weights = nullptr, const std::vector<uint8_t> *unchanged = nullptr) const;
  // Relaxes the spins of the good particles with an anomalous magnetic
  // moment towards the radiative equilibrium in the Volume's field over
  // Delta (mm/c), the field taken at the time of the first bunch.
  void polarize_spins(BeamT &beam, double Delta) const;

  // ---- the Volume's records (for its containers and visitors) ----
  const std::vector<Placed_element> &get_records() const { return elements; }
  std::vector<Placed_element> &get_records() { return elements; }
  const std::vector<Placed_element> &get_bpm_records() const { return bpms; }
  std::list<ParticleT> &lost() { return lost_particles; }
  const std::list<ParticleT> &lost() const { return lost_particles; }
  // Whether this volume is c or holds c, at any depth.
  bool holds(const Element *c) const;
  // Erases the first record of e from `elements`; false when there is none.
  bool remove_element(const Element *e);
  // Puts `other` in the first record of e (frames kept); false when none.
  bool replace_element(const Element *e, std::shared_ptr<Element> other);
#endif

#ifndef SWIG
private:
  friend struct VolumeRun;
  template <class T>
  const std::vector<Placed_element> &records_holding() const
  {
    if constexpr (std::is_same_v<T, Bpm>)
      return bpms;
    else
      return elements;
  }
  void copy_from(const Volume &other);
  void release_elements();
  // Empties the table, the recorded beams and the lost list of the last run.
  void clear_results();
  // Refuses placing c into this volume when c holds it or would nest
  // deeper than tracking can walk: throws RefusedInput (nesting.hh), else false.
  bool refuses(const Element *c) const;
  void place(const Frame &entrance, const Frame &exit, const Offset &offset, std::shared_ptr<Element> e);
  void grow_planes(const Frame &entrance, const Frame &exit);
#endif
};

#endif
