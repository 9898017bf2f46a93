// A beam line: an ordered sequence of elements along the reference path, each
// in a record with its misalignment (Offset). A Lattice is itself an Element,
// so lattices nest. Elements are shared: append/insert store clones,
// append_ref/insert_ref share the caller's element; every record makes this
// lattice the element's parent (the lattice that took it last).
//
// Tracking (track, btrack, track_beam) carries a Beam element by element:
// into each element's frame, through its own track_beam, back, lost particles
// into the lattice's list, then the lattice's own table sample and kicks.
// Lattice-level space-charge and collective kicks fire at the element ends
// chosen by a KickSchedule, with trapezoid weights that add up to the line's
// length; table samples (tt_nsteps > 0) fire at the ends where
// floor(tt_nsteps s / Ltot) grows, s the end's position along the line.
// Both are fixed on record boundaries, so a backward run fires at the same
// places. An element that cannot go on ends the run: the beam, the table and
// the lost list keep what was tracked, and was_interrupted() tells. A
// ForeignError (user code called back through a binding) ends it the same
// way and is then thrown on to the caller of track. Every run (track, btrack)
// first clears the line's BPMs and screens, so those it does not reach read
// NaN and nothing; each placement of a monitor keeps its own pass. The lattice's own aperture acts on every element inside
// it, at any depth, at the element's exit in the element's frame (the
// elements then take the element road, not the block road).
//
// Units: lengths and S in m at the interface; offsets stored in mm.
// Positions from find_element are invalidated by any insertion or removal.
#ifndef VIRELOC_LATTICE_LATTICE_HH
#define VIRELOC_LATTICE_LATTICE_HH

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Particle.hh"
#include "vireloc/elements/Element.hh"
#include "vireloc/elements/Offset.hh"
#include "vireloc/elements/TransportTable.hh"
#include "vireloc/lattice/SampledRunWork.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VectorNd.hh"

class Bpm;
class Coil;
class Corrector;
class Drift;
class Multipole;
class Quadrupole;
class RF_Field;
class SBend;
class Screen;
class Sextupole;
class Solenoid;
class TimeDependent_Field;
class Volume;
class Lattice_view;

class Lattice : public Element {
public:
#ifndef SWIG
  // A record: the element, its design placement (as the element was placed,
  // or a file's TILT: a roll there turns the element together with its
  // reference path) and its whole offset, the design with the errors of a
  // misalignment after it (in the line's frame at the element's entrance).
  // The whole offset is the frame change at the entrance; errors move a bend
  // as a rigid body, so its exit frame moves with it (exit_offset).
  struct Element_3d {
    Offset offset;
    std::shared_ptr<Element> element;
    Offset design;
    // The whole offset: the error after the design.
    void misalign(const Offset &error);
    // The frame change on the exit plane (as Offset takes it, S_plane = the
    // element's length): the whole offset, but for a bend moved against its
    // design, whose magnet exit frame is not the design's.
    Offset exit_offset() const;
  };
  using records_type = std::vector<Element_3d>;
#endif

  int verbosity = 0;  // above 0, tracking draws a progress bar

  Lattice();
  // A line read from a twiss-table file, one element per data row
  // (Lattice_twiss.cc); empty after an error.
  explicit Lattice(const std::string &filename);
  Lattice(const Lattice &other);
  Lattice &operator=(const Lattice &other);
  ~Lattice() override;
  std::shared_ptr<Element> clone() const override;

  // ---- adding elements (offsets in m, angles in rad, reference "entrance", "center" or "exit") ----
  void append_ref(std::shared_ptr<Element> e) { append_ref(e, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "entrance"); }
  void append_ref(std::shared_ptr<Element> e, double x, double y, double z, const std::string &reference = "entrance")
  {
    append_ref(e, x, y, z, 0.0, 0.0, 0.0, reference);
  }
  void append_ref(std::shared_ptr<Element> e, double x, double y, double z, double roll, double pitch, double yaw,
                  const std::string &reference = "entrance");
  void append(std::shared_ptr<const Element> e) { append(e, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "entrance"); }
  void append(std::shared_ptr<const Element> e, double x, double y, double z, const std::string &reference = "entrance")
  {
    append(e, x, y, z, 0.0, 0.0, 0.0, reference);
  }
  void append(std::shared_ptr<const Element> e, double x, double y, double z, double roll, double pitch, double yaw,
              const std::string &reference = "entrance");
  // Both add at the end, whatever the name says; other is not changed.
  void insert(std::shared_ptr<const Lattice> other);
  void insert_ref(std::shared_ptr<Lattice> other);

  // ---- positional editing (what Element::remove, replace_with, insert* use) ----
#ifndef SWIG
  records_type::iterator find_element(const Element *e);
  records_type::const_iterator find_element(const Element *e) const;
  records_type::const_iterator records_end() const { return elements.end(); }
  const records_type &get_records() const { return elements; }
  records_type &get_records() { return elements; }
#endif
  bool remove_element(const Element *e);
  bool replace_element(const Element *old_element, std::shared_ptr<Element> e);
  bool insert_element(const Element *before, std::shared_ptr<Element> e, double x, double y, double z, double roll,
                      double pitch, double yaw, const std::string &reference);
  bool insert_element_after(const Element *after, std::shared_ptr<Element> e, double x, double y, double z,
                            double roll, double pitch, double yaw, const std::string &reference);

  // ---- queries ----
  size_t size() const { return elements.size(); }
  double get_length() const override;
  // The element of record i (top level), checked: std::out_of_range otherwise.
  std::shared_ptr<Element> get_element(size_t i) const;
  // One row per lost particle: x xp y yp t P S_lost mass Q N id.
  MatrixNd get_lost_particles() const;
  std::vector<MatrixNd> get_transport_table(const char *format = "%S %mean_x %mean_y %emitt_x %emitt_y") const;
#ifndef SWIG
  const TransportTable &transport() const { return transport_table; }
  const std::vector<Particle> &lost() const { return lost_particles; }
#endif
  // The floor survey of the design line (Lattice_survey.cc): one row for
  // the start and one for each element's exit, nested lattices entered:
  // S, X, Y, Z (m), THETA, PHI, PSI (rad), from the start point (m) and
  // angles (rad) given.
  MatrixNd get_survey(double X0 = 0.0, double Y0 = 0.0, double Z0 = 0.0, double theta0 = 0.0, double phi0 = 0.0,
                      double psi0 = 0.0) const;
  std::vector<Beam> get_beam_at_screens() const;
  std::vector<Bunch6d> get_bunch_at_screens() const;
  // Whether the last track/btrack/track_beam ended early because an element
  // could not go on (its beam and table stop there).
  bool was_interrupted() const { return interrupted; }

  // Every element of dynamic type T, in line order: nested lattices entered
  // right behind their own place, and right behind a volume the elements
  // placed directly in it (not what lies in its own lattices or volumes).
#ifndef SWIG
  template <class T>
  std::vector<std::shared_ptr<T>> get_elements() const
  {
    std::vector<std::shared_ptr<T>> found;
    collect(found);
    return found;
  }
#endif
  std::vector<std::shared_ptr<Lattice>> get_lattices() const { return get_elements<Lattice>(); }
  // A volume comes before the volumes placed in it.
  std::vector<std::shared_ptr<Volume>> get_volumes() const;
  std::vector<std::shared_ptr<Screen>> get_screens() const;
  std::vector<std::shared_ptr<Drift>> get_drifts() const;
  std::vector<std::shared_ptr<RF_Field>> get_rf_elements() const;
  std::vector<std::shared_ptr<Quadrupole>> get_quadrupoles() const;
  std::vector<std::shared_ptr<Corrector>> get_correctors() const;
  // Correctors included: they are multipoles.
  std::vector<std::shared_ptr<Multipole>> get_multipoles() const;
  std::vector<std::shared_ptr<Sextupole>> get_sextupoles() const;
  std::vector<std::shared_ptr<Solenoid>> get_solenoids() const;
  std::vector<std::shared_ptr<SBend>> get_sbends() const;
  std::vector<std::shared_ptr<Coil>> get_coils() const;
  std::vector<std::shared_ptr<Bpm>> get_bpms() const;
  size_t get_nbpms() const;
  size_t get_ncorrectors() const { return get_correctors().size(); }
  // Shell wildcard ("*", "?", [...]) over the whole name, POSIX fnmatch.
  std::vector<std::shared_ptr<Element>> get_elements_by_name(const char *pattern) const;
#ifndef SWIG
  // Every record, depth first: a nested lattice's records right behind its own.
  std::vector<Element_3d *> recursive_get_elements_3d();
  std::vector<const Element_3d *> recursive_get_elements_3d() const;
#endif

  // ---- orbit steering and alignment (Lattice_orbit.cc) ----
  // BPMs and correctors in the order of get_bpms and get_correctors (nB,
  // nC). Readings in mm, resolutions in mm, strengths (horizontal,
  // vertical) in T mm. Matrices of the wrong size are refused with an error
  // and change nothing.
  // Each placement of a BPM reads its own pass of the last run (a BPM in a
  // cell placed several times by reference reads each pass); a placement
  // the run did not reach reads NaN. Of the first bunch:
  MatrixNd get_bpm_readings() const;  // nB x 2, fresh noise on every call
  // One nB x 2 matrix per bunch of the last run's beam.
  std::vector<MatrixNd> get_bpm_readings_per_bunch() const;
  void set_bpm_resolution(double resolution);
  void set_bpm_resolution(const VectorNd &resolutions);  // at least nB values
  VectorNd get_bpm_resolution() const;
  MatrixNd get_correctors_strengths() const;  // nC x 2
  void set_correctors_strengths(const MatrixNd &strengths);
  void vary_correctors_strengths(const MatrixNd &increments);
  void reset_correctors();
  // 2 nB x 2 nC, mm per T mm, by central differences of excitation (T mm):
  // rows horizontal readings then vertical, columns horizontal strengths
  // (0 .. nC-1) then vertical. The correctors are restored after every probe.
  MatrixNd get_response_matrix(const Bunch6d &probe, double excitation = 0.001);
  // Truncated SVD inverse of R (singular values above cut times the largest)
  // applied to the measured orbit minus target (nB x 2, mm); BPMs that read
  // NaN are left out. Returns the bunch tracked after the correction.
  Bunch6d orbit_correction(const MatrixNd &R, const MatrixNd &target, const Bunch6d &bunch, double cut = 0.001);
  Bunch6d orbit_correction(const MatrixNd &R, const Bunch6d &bunch, double cut = 0.001);
  // Measures R itself on a one-particle probe, BPM noise off.
  Bunch6d orbit_correction(const Bunch6d &bunch, double cut = 0.001);
  // Random errors of the records of one type ("bpm", "sbend", "drift",
  // "volume", "lattice", "absorber", "solenoid", "sextupole", "multipole",
  // "corrector", "quadrupole", "rf_element"), sigmas in mm and mrad, each
  // Gaussian cut at 2.5 sigma; of every record, untruncated Gaussians. They
  // replace earlier errors and keep the design; align removes them.
  void scatter_elements(const std::string &type, double sigma_x, double sigma_y, double sigma_z, double sigma_roll,
                        double sigma_pitch, double sigma_yaw, const std::string &reference = "entrance");
  void scatter_elements(double sigma_x, double sigma_y, double sigma_z, double sigma_roll, double sigma_pitch,
                        double sigma_yaw, const std::string &reference = "entrance");
  void align_elements(const std::string &type);
  void align_elements();
  // One row per record of recursive_get_elements_3d: dx, dy, dz (mm) and the
  // quaternion w, x, y, z, exactly as stored.
  MatrixNd get_elements_offsets() const;
  void set_elements_offsets(const MatrixNd &offsets);

  // ---- reference times, step counts, sizes, field ----
  void set_t0(double t0);
  void unset_t0();
  void set_tt_nsteps(int N) override;
  void set_sc_nsteps(int N) override;
  void set_cfx_nsteps(int N) override;
  void distribute_sc_nsteps(int N);
  void distribute_cfx_nsteps(int N);
  void set_width(double w) override;
  void set_height(double h) override;
  double get_width() const override;
  double get_height() const override;
#ifndef SWIG
  // z mm along the line: element i covers [S_i, S_i + L_i) (its last one
  // with positive length closed at the exit); offsets are not applied.
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  void collect_user_fields(std::vector<const UserField *> &fields) const override;
#endif
  using Element::get_field;

  // ---- tracking ----
  Beam track(Beam beam);
  Bunch6d track(const Bunch6d &bunch);
  Beam btrack(Beam beam);
  Bunch6d btrack(const Bunch6d &bunch);
  TransportTable track_beam(Beam &beam, bool backtrack) override;
  // Momentum (MeV/c) of the first particle after a forward run of the whole
  // bunch that autophases the elements asking for it, each from the bunch's
  // average particle where it arrives (a one-particle bunch is enough); NaN
  // on failure.
  double autophase(const Bunch6d &bunch);
  using Element::autophase;

#ifndef SWIG
  // Runs of consecutive plain magnets and drifts go through block by block
  // (on by default); off, every element takes the whole beam in turn. Both
  // give the same results; the switch is for comparisons.
  static void set_block_road(bool on);
  static bool get_block_road();
#endif

  // ---- visiting ----
  void accept_(Visitor &v) override;
  void accept_(ConstVisitor &v) const override;

protected:
  records_type elements;
  TransportTable transport_table;
  std::vector<Particle> lost_particles;
  std::shared_ptr<Element> track_from;  // null: the first record
  std::shared_ptr<Element> track_to;    // null: the last record
  bool interrupted = false;
#ifndef SWIG
  SampledRunWork sampled_run_work;
#endif

private:
  friend class Lattice_view;
  template <class T>
  void collect(std::vector<std::shared_ptr<T>> &found) const
  {
    for (const auto &r : elements) {
      if (auto p = std::dynamic_pointer_cast<T>(r.element))
        found.push_back(p);
      if (auto l = std::dynamic_pointer_cast<Lattice>(r.element))
        l->collect(found);
      else
        collect_placed_in_volume(*r.element, found);
    }
  }
  // Appends what a Volume holds directly when e is one; defined for the
  // element types the typed collectors ask for.
  template <class T>
  static void collect_placed_in_volume(const Element &e, std::vector<std::shared_ptr<T>> &found);
  void copy_records(const Lattice &other);
#ifndef SWIG
  // Clones of other's records adopted by this lattice, not yet added.
  records_type copied_records(const Lattice &other);
  void append_records(records_type copies);
#endif
  bool insert_next_to(const Element *at, bool after, std::shared_ptr<Element> e, double x, double y, double z,
                      double roll, double pitch, double yaw, const std::string &reference);
  Beam run(Beam beam, bool backtrack);
  bool kicks_itself() const;  // a lattice-level kick road is active
  // Tracks the run of block-trackable records starting at step k of the
  // loop over M records (Lattice_blocks.cc): the number of records tracked,
  // 0 when fewer than two make a run.
  size_t track_block_run(Beam &beam, size_t k, size_t M, bool backtrack, const std::vector<char> &samples,
                         TransportTable &table);
  void adopt(Element &e);
  std::vector<double> record_lengths() const;
  // The kick steps distribute_*_nsteps(N) gives each record, each checked.
  std::vector<int> distributed_counts(int N, const char *where) const;
  void collect_nested_losses(Lattice &nested, const Offset &offset, double S_in);
  void collect_volume_losses(Volume &volume, const Offset &offset, double S_ref);
  // Returns whether every particle of the beam is good afterwards.
  bool kick_space_charge(Beam &beam, double weight);
  void kick_collective(Beam &beam, double weight, double position);
  std::vector<Element_3d *> records_of_type(const std::string &type);
  void read_twiss_file(const std::string &filename);
  // The BPMs (as get_bpms counts them) and the screens of the records (as a
  // visit of the line meets them) before each record, and the totals.
  void count_monitors(std::vector<size_t> &bpms, std::vector<size_t> &screens) const;
};

#endif
