// The frozen self-field of one time-based bunch, stored once and then
// sampled like a static field element. The bunch is cut into slices by
// longitudinal velocity; each slice's charge and current go on one common
// laboratory mesh whose box leaves three empty cells around the particles,
// are convolved in the slice's rest frame (Hockney's doubled mesh, the rest
// frame entering only through the longitudinal spacing gamma hz of the
// Green's mesh) and kept as rest-frame potentials. Outside the box each slice
// answers from an order-6 multipole expansion about its centroid, or from a
// direct sum over its charges close to it; slices at gamma >= 1e4 are line
// charges, one per longitudinal bin. All three kernels use the free-space
// far field: the walls only enter inside the box.
//
// Boundless (a Volume samples it everywhere) and of length 0. Evaluation is
// const and may run from many threads at once; construction plans FFTW and
// tabulates the Green's function, so elements are built on one thread at a
// time.
#ifndef VIRELOC_SPACECHARGE_SPACECHARGE_FIELD_T_HH
#define VIRELOC_SPACECHARGE_SPACECHARGE_FIELD_T_HH

#include <cstddef>

#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/elements/Boundless.hh"
#include "vireloc/elements/GenericField.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/VectorNd.hh"
#include "vireloc/spacecharge/GreensFunction.hh"

#ifndef SWIG
#include <array>
#include <complex>
#include <vector>

#include "vireloc/numtools/TMesh3d_CINT.hh"
#endif

template <typename G>
class TSpaceCharge_Field : public GenericField, public Boundless {
public:
#ifndef SWIG
  // One contributing particle of a three-dimensional slice: rest-frame
  // offset from the centroid (mm), charge q (e), q times the rest-frame
  // velocity (units of c).
  struct SliceCharge {
    double x, y, z, q, qbx, qby, qbz;
  };
  // One particle of a longitudinal bin: offset from the bin's centroid, q.
  struct BinCharge {
    double x, y, q;
  };
  struct VelocitySlice {
    bool empty = true;
    StaticVector<3> beta = StaticVector<3>(0.0);
    double gamma = 1.0;
    TMesh3d_CINT<StaticVector<4>> potential;
    StaticVector<3> centroid = StaticVector<3>(0.0);
    std::vector<std::array<StaticVector<4>, 84>> moments;  // one entry (3-D) or none
    double R_max = 0.0;
    std::vector<SliceCharge> particles;
    std::vector<std::complex<double>> bin_centroid;
    std::vector<std::array<double, 28>> bin_moments;
    std::vector<double> bin_R_max;
    std::vector<std::vector<BinCharge>> bin_particles;
  };
#endif

  TSpaceCharge_Field();
  // Node counts of 0 mean 16; 1 to 7 are refused (the box keeps three empty
  // cells on each side). No good particle gives an element without field.
  TSpaceCharge_Field(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices = 1);
  TSpaceCharge_Field(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices, const G &green);
#ifndef SWIG
  TSpaceCharge_Field(const TSpaceCharge_Field &other) = default;
#endif
  ~TSpaceCharge_Field() override;

  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
  double get_length() const override { return 0.0; }
  // E (V/m) and B (T) in the laboratory frame; t is not used.
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;

  // Charge density (e/mm^3) and charge-weighted mean velocity (c) of the
  // frozen bunch; 0 outside the box. Coordinates in mm.
  double get_Q(double x, double y, double z) const;
  MatrixNd get_Q(const VectorNd &x, const VectorNd &y, const VectorNd &z) const;
  StaticVector<3> get_V(double x, double y, double z) const;
  MatrixNd get_V(const VectorNd &x, const VectorNd &y, const VectorNd &z) const;

#ifndef SWIG
  bool is_empty() const { return empty; }
  const std::vector<VelocitySlice> &get_slices() const { return slices; }
  size_t get_Nx() const { return Nx; }
  size_t get_Ny() const { return Ny; }
  size_t get_Nz() const { return Nz; }
  StaticVector<3> get_origin() const { return StaticVector<3>(x0, y0, z0); }
  StaticVector<3> get_spacing() const { return StaticVector<3>(hx, hy, hz); }
  const G &get_green() const { return green; }

protected:
  G green{};

private:
  void init_field_from_bunch(const Bunch6dT &bunch);
  bool inside(double x, double y, double z) const;
  std::array<double, 3> nodes(double x, double y, double z) const;
  void near_field(double x, double y, double z, StaticVector<3> &E, StaticVector<3> &B) const;
  void far_field_3d(const VelocitySlice &s, double x, double y, double z, StaticVector<3> &E, StaticVector<3> &B) const;
  void far_field_2d(const VelocitySlice &s, double x, double y, double z, StaticVector<3> &E, StaticVector<3> &B) const;

  size_t Nx = 0, Ny = 0, Nz = 0;
  double x0 = 0, y0 = 0, z0 = 0;
  double hx = 0, hy = 0, hz = 0;
  double Lx = 0, Ly = 0, Lz = 0;
  size_t velocity_slices = 0;
  std::vector<VelocitySlice> slices;
  TMesh3d_CINT<double> mesh_Q;
  TMesh3d_CINT<StaticVector<3>> mesh_V;
  bool empty = true;
  double gamma_threshold = 1e4;
#endif
};

#endif
