// The particle-in-cell space-charge engine over the Green's function G of
// its boundary (GreensFunction::IntegratedCoulomb: free space, the default
// engine of VRL::SC_engine). All the work is PICEngine's; G only supplies
// the kernel on the doubled mesh and holds the boundary's parameters.
#ifndef VIRELOC_SPACECHARGE_SPACECHARGE_PIC_HH
#define VIRELOC_SPACECHARGE_SPACECHARGE_PIC_HH

#include "vireloc/spacecharge/GreensFunction.hh"
#include "vireloc/spacecharge/PICEngine.hh"

#include "vireloc/spacecharge/boundary_size.hh"

template <typename G>
class SpaceCharge_PIC : public PICEngine {
public:
  // Nodes per axis of the box around the bunch; 0 means 16.
  SpaceCharge_PIC(size_t Nx = 16, size_t Ny = 16, size_t Nz = 16) : PICEngine(Nx, Ny, Nz) {}
  SpaceCharge_PIC(const SpaceCharge_PIC &other) : PICEngine(other), kernel(other.kernel) {}
  SpaceCharge_PIC &operator=(const SpaceCharge_PIC &other)
  {
    if (this != &other) {
      assign(other);
      kernel = other.kernel;
      forget_green();
    }
    return *this;
  }

#ifndef SWIG
  const G &get_kernel() const { return kernel; }

protected:
  G kernel;

  void fill_green(GreenMesh &mesh, double hx, double hy, double hz, double period) const override
  {
    GreensFunction::compute_mesh(kernel, mesh, hx, hy, hz, period);
  }
  box_warnings::Reach boundary_reach() const override { return box_warnings::reach_of(kernel); }
#endif
};

#endif
