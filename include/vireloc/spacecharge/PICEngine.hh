// The particle-in-cell space-charge solver shared by the engines
// SpaceCharge_PIC<G>, which add only the Green's function of their boundary.
//
// For each slice of the bunch by longitudinal velocity the selected
// particles are carried into the slice's mean rest frame, the slice's charge
// and current are deposited by cloud-in-cell weights on a mesh of
// Nx x Ny x Nz nodes spanning the bunch, the scalar and vector potentials are
// found by FFT convolution on the doubled mesh (Hockney), and the field,
// taken back to the laboratory, kicks every selected particle. Rows are in
// MeV/m along the bunch's axes (the force-matrix contract of SpaceCharge).
//
// Options: Gaussian smoothing of width s grid nodes (0: none), velocity
// slices, and for time-based bunches a conducting cathode plane (the plane
// z = 0 of the mirror frame) whose image charges are added while the bunch is
// close to it; a particle behind the plane gets a NaN row (lost). The layer
// of particles next to the plane is then solved as a thin layer with its
// image sheets, the rest of the bunch on the mesh, the two fields added.
//
// Storage is fixed at construction (about 352 Nx Ny Nz bytes plus the
// deposit meshes made at the first computation, and 32 Nx Ny Nz bytes more
// at the first bunch solved with a thin layer). One engine serves one
// computation at a time; engines are built, copied and assigned on one
// thread at a time (FFTW's planner is not re-entrant).
#ifndef VIRELOC_SPACECHARGE_PICENGINE_HH
#define VIRELOC_SPACECHARGE_PICENGINE_HH

#include <cstddef>
#include <memory>

#include "vireloc/bunch/ChangeCoordinates.hh"
#include "vireloc/runtime/Frame.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/spacecharge/GreensFunction.hh"
#include "vireloc/spacecharge/box_warnings.hh"

#ifndef SWIG
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>
#endif

class PICEngine : public SpaceCharge, private ChangeCoordinates {
public:
  ~PICEngine() override;

  // Width of the Gaussian smoothing in grid nodes; 0 turns it off.
  void set_smooth(double s);
  double get_smooth() const { return smooth_width; }
  // Below 2: one slice. Each slice is a field solve of its own: more than
  // max_velocity_slices are refused (std::length_error) and change nothing.
  static constexpr size_t max_velocity_slices = 1048576;  // 2^20
  void set_velocity_slices(size_t n);
  size_t get_velocity_slices() const { return velocity_slices; }

  // The cathode plane through (0, 0, z), z in m.
  void set_mirror(double z);
  // Through (x, y, z) in m, unrotated.
  void set_mirror(double x, double y, double z);
  // Origin in m; the plane's normal turned by a about z, b about x and c
  // about y: rotation qz(a) qy(c) qx(b).
  void set_mirror(double x, double y, double z, double a, double b, double c);
  // One value: z in m. Seven in one row or column: origin x, y, z in mm and
  // the rotation w, x, y, z, as get_mirror gives them (an origin of three
  // NaN: no mirror). Non-finite values and a zero rotation are refused
  // (std::invalid_argument, mirror unchanged); a non-unit rotation is
  // normalised.
  void set_mirror(const MatrixNd &M);
  // One row: origin x, y, z (mm), rotation w, x, y, z; NaN origin: no mirror.
  MatrixNd get_mirror() const;

  void set_mirror_charge_tolerance(double t);
  double get_mirror_charge_tolerance() const { return mirror_tolerance; }

  size_t get_Nx() const { return Nx; }
  size_t get_Ny() const { return Ny; }
  size_t get_Nz() const { return Nz; }

  using SpaceCharge::compute_force;
#ifndef SWIG
  void compute_force(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &selector) override;
  void compute_force(MatrixNd &force, const Bunch6dT &bunch, const ParticleSelector &selector) override;

  // Wall-clock seconds spent in the phases of the last computation, summed
  // over its slices: the selection and rest-frame passes, the Green's
  // function with its transform, the deposit, the four transform pairs, and
  // the field gather.
  struct PhaseTimes {
    double frame = 0, green = 0, deposit = 0, fft = 0, gather = 0;
  };
  const PhaseTimes &get_phase_times() const { return phase_times; }

  // The field gather's sums on AVX-512 registers where the processor has
  // them (on by default, for every engine; off: on four-wide ones). Both
  // give the same bits.
  static void set_wide_gather(bool on);
  static bool get_wide_gather();

  // The change into each slice's frame in one pass with the box's extent,
  // from the velocities of the selection pass (on by default; off: the
  // change of frame from the particle records, then the extent). Both give
  // the same bits.
  void set_fused_frame(bool on) { fused_frame = on; }
  bool get_fused_frame() const { return fused_frame; }

  // Per particle: laboratory velocity (units of c), Q (e) and N, read by
  // the slice passes instead of the much larger particle records.
  struct Moving {
    StaticVector<3> v;
    double Q, N;
  };
#endif

protected:
  // Sizes of 0 mean 16. A size of 1, a failed plan or storage beyond the
  // physical memory throws.
  PICEngine(size_t Nx, size_t Ny, size_t Nz);
  // New storage and plans of the other's sizes, and its settings.
  PICEngine(const PICEngine &other);
  // The same into this engine; on failure this engine is unchanged.
  void assign(const PICEngine &other);
  // To be called whenever the boundary's kernel changes: the Green's
  // spectrum is otherwise kept while the cell sizes stay the same.
  void forget_green();

#ifndef SWIG
  // The kernel of the boundary on the octant of the doubled mesh
  // (GreensFunction, GreenMesh::octant).
  virtual void fill_green(GreenMesh &mesh, double hx, double hy, double hz, double period) const = 0;
  // How far from the bunch's centre (mm, transverse) the boundary lets
  // particles be: a pipe's radius, or the plates' half gap in y.
  virtual box_warnings::Reach boundary_reach() const { return box_warnings::Reach(); }

private:
  struct Storage;

  // Checks and stores the mirror (mm); a non-unit rotation is normalised.
  // With may_switch_off, an origin of three NaN means no mirror.
  void store_mirror(double x, double y, double z, const Rotation &q, bool may_switch_off);
  // The selected particles into the frame moving at beta along the mirror's
  // axes (beta, given in the laboratory's, turned onto them here), the
  // cathode plane at z = 0.
  void to_cathode_frame(const Bunch6dT &bunch, StaticVector<3> &beta, const ParticleSelector &selector);
  // The selected rows that are not lost from the mirror's axes to the
  // laboratory's.
  void rows_to_laboratory(MatrixNd &force) const;

  // The selected particles' bounds, centre and spread in the slice's frame.
  struct Extent {
    StaticVector<3> lo = StaticVector<3>(std::numeric_limits<double>::infinity());
    StaticVector<3> hi = StaticVector<3>(-std::numeric_limits<double>::infinity());
    box_warnings::Spread spread;
    void add_point(const StaticVector<3> &r)
    {
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], r[a]);
        hi[a] = std::max(hi[a], r[a]);
      }
      spread.add_point(r[0], r[1], r[2]);
    }
    void add(const Extent &o);
  };

  template <typename B>
  void compute_force_(MatrixNd &force, const B &bunch, const ParticleSelector &selector);
  Extent extent() const;
  // positions and velocities in the frame of beta of the selected
  // particles, with their extent: the records' positions (an s-based
  // bunch's carried to t_ref) and the laboratory velocities in `moving`.
  // With lab_kept, the laboratory positions are read from `positions`
  // (time-based X, Y, Z; s-based x, y, t), as the selection scan left them.
  template <typename B>
  Extent frame_and_extent(const B &bunch, double t_ref, const StaticVector<3> &beta, bool lab_kept);
  // Selected particles beyond the boundary's reach from the centre.
  size_t count_outside(const Extent &ext) const;
  // The box over [lo, hi] (mm), at least 0.001 mm long on every axis and
  // centred on the particles. The potentials are kept one node beyond it on
  // each side, so the gather's stencil is the symmetric one at every
  // particle: none is pushed by its own charge.
  void place_box(const double lo[3], const double hi[3]);
  // An axis along which the selected particles (with their images) span
  // less than the box's minimum extent and a tenth of the other axes'
  // longest cell is solved as flat: its coordinates are set to the middle of
  // its span (to the cathode plane with the images on), so that no thin cell
  // next to long ones pushes a particle with its own charge. [lo, hi] is the
  // box's span, flattened in place. With one such axis and the other two
  // spanned, the field across the thin layer is then added as that of its
  // sheets (deposit_layer).
  // The axis full_axis (-1: none) is never solved as flat; with cathode_layer
  // the selected particles are the layer next to the cathode, solved as flat
  // along its normal whatever their span.
  void flatten_thin_axes(const Extent &ext, double lo[3], double hi[3], int full_axis, bool cathode_layer = false);
  // The share of the full solve for a layer spanning [lo, hi] when it is
  // flattened along axis (set here; -1 and 0 where no layer is blended): 0
  // up to half the flat road's bound, rising to 1 at the bound and beyond.
  // In free space only: a layer thin along one axis with at least one
  // charge per column.
  double thick_share(const Extent &ext, const double lo[3], const double hi[3], int &axis) const;
  class Stopwatch;
  // With the images on: each selected particle's share of the layer next to
  // the cathode (into layer_share), 1 up to the height z1, falling linearly
  // to 0 at 2 z1, where z1 is twice the z cell of the box [-zmax, zmax] and
  // at least a quarter of the longest transverse cell, at most a fortieth of
  // the shorter transverse span. Returns whether some particle has a share.
  bool cathode_layer_shares(const Extent &ext);
  // The slice solved in two parts whose fields add: the charges' shares
  // beyond the layer on the mesh with their images, and the layer's shares
  // by the flat road on the cathode (its sheets and image sheets), which
  // acts on the particles with a share of the layer only.
  void solve_with_cathode_layer(const Extent &ext, const double box_lo[3], const double box_hi[3], double coasting, double lo, double hi,
                                bool last, MatrixNd &force, Stopwatch &clock);
  // Box, Green's function, deposits, solve and gather of one slice into force.
  // The charges deposited are Qn (per particle, as charge).
  void solve_slice(const double box_lo[3], const double box_hi[3], double coasting, double lo, double hi, bool last, bool rotated, MatrixNd &force,
                   Stopwatch &clock, const std::vector<double> &Qn);
  // Per column along the thin axis, half the charge (and current) below a
  // node minus that above it, per cell area: the layer's own field at the
  // nodes, from which the gather interpolates linearly, so that no particle
  // feels its own charge.
  void deposit_layer(MatrixNd &force, const std::vector<double> &charge, double lo, double hi, bool last);
  // Its deposit: the particles' stretches k of K, the first into the layer's
  // mesh and the others into the deposit meshes k.
  void deposit_layer_nodes(MatrixNd &force, const std::vector<double> &charge, double lo, double hi, bool last, size_t K);
  // Charges set onto the cathode from heights above it: per column node,
  // their charge and charge times height (before the solve), then the
  // normal field by which their images' real distance weakens the image
  // layer's (after it).
  // Whether particle i of the slice [lo, hi] is deposited: selected, charged,
  // in the slice and not lost.
  bool deposited_in_slice(size_t i, const std::vector<double> &charge, const MatrixNd &force, double lo, double hi, bool last) const;
  // The fractional node u of r in the box (axis skip left at 0); false
  // outside the box.
  bool box_fraction(const StaticVector<3> &r, int skip, double u[3]) const;
  void deposit_heights(MatrixNd &force, const std::vector<double> &charge, double lo, double hi, bool last);
  void image_distance_field();
  // Charges set onto the cathode: the deposit summed along each column,
  // from which the gather takes the sheet's density.
  void sum_columns();

  bool slice_velocity(double lo, double hi, bool last, StaticVector<3> &beta) const;
  // The four potentials of one slice into the potential mesh.
  void solve_potentials();
  void deposit_slice(MatrixNd &force, const std::vector<double> &charge, double lo, double hi, bool last);
  // Qn: the charges deposited, whose own images the sheets' gather leaves out.
  void gather(MatrixNd &force, bool rotated, const std::vector<double> &Qn);

  size_t Nx = 16, Ny = 16, Nz = 16;
  std::unique_ptr<Storage> storage;

  Frame mirror = Frame(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), Rotation());
  double smooth_width = 0.0;
  double mirror_tolerance = 0.01;
  size_t velocity_slices = 1;
  bool fused_frame = true;

  // Per-call scratch, kept to avoid allocating on every call.
  std::vector<uint8_t> selected;   // per particle: the caller's selector accepts it
  std::vector<double> beta_z;      // per particle, laboratory
  std::vector<double> charge;      // per particle: Q N, 0 when Q or N is 0
  std::vector<Moving> moving;
  std::vector<double> layer_u;     // per particle: fractional node along the thin layer's axis
  std::vector<double> height;      // per particle: height above the cathode before it was set onto it
  std::vector<double> layer_share; // per particle: share of the layer next to the cathode
  std::vector<double> part_charge; // per particle: the charge one part of a split solve deposits
  std::vector<uint8_t> layer_selected;  // per particle: selected, with a share of the cathode layer
  // While the layer next to the cathode is solved: the selected particles'
  // indices in ascending order, so that its loops visit those alone (null
  // otherwise: every particle is visited); and each fixed stretch's count.
  const std::vector<size_t> *only_selected = nullptr;
  std::vector<size_t> layer_index, layer_counts;
  // Charges lifted off the cathode: the in-plane Laplacian at a column node
  // of the potential of a unit charge deposited (|di|, |dj|) <= 1 nodes away,
  // at [2 |di| + |dj|].
  double own_laplacian[4] = {0.0, 0.0, 0.0, 0.0};
  // A cathode layer solved both ways: the positions before the first and
  // the rows of one way.
  std::vector<StaticVector<3>> blend_positions;
  MatrixNd blend_force;

  // The current slice: box and transform.
  struct Box {
    double min[3], L[3], inv_h[3];
    bool images;
    bool sheet;  // images on, every charge on the cathode plane
    bool lifted;  // sheet, some of the charges set onto the plane from above it
    int layer_axis;  // a thin axis solved as flat whose layer field is added, or -1
    double layer_min, layer_inv_h;
  } box;
  // Warnings of this call: axes where a few particles stretch the box far
  // beyond the others; particles outside the boundary.
  bool far_axis[3] = {false, false, false};
  size_t outside = 0;
  StaticVector<3> beta_bar;
  double gamma = 1.0;
  PhaseTimes phase_times;
#endif
};

#endif
