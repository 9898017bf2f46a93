/*
 * Turns tabulated transverse and longitudinal wake functions into a force on each particle of a
 * bunch or a beam. Tables, spacing and bin count are checked on the way in, and a bad value throws
 * instead of being stored. For a bunch, both compute_force overloads share compute_force_, which
 * has WakeBinning call back for the wake samples it works with. For a beam, the same two wake
 * functions go as one callable to own_and_centroid_wakes. The bunch overloads deliver their result
 * in the matrix and return an empty bunch.
 */
#include "vireloc/wakes/Wakefield_1d.hh"

#include <array>
#include <cmath>
#include <sstream>
#include <string>

#include "vireloc/wakes/centroid_wakes.hh"

namespace {

const char *name_of(const Mesh1d_LINT *) { return "Wakefield_1d"; }
const char *name_of(const Mesh1d_CINT *) { return "Wakefield_1d_CINT"; }

// The null pointer is never dereferenced; its type alone picks the name_of overload.
template <class MESH>
std::string named(const char *what)
{
  return std::string(name_of(static_cast<const MESH *>(nullptr))) + what;
}

// Written as !(hz > 0.0) so that a NaN is refused too; infinity needs the second test.
template <class MESH>
double checked_spacing(double hz)
{
  if (!(hz > 0.0) || !std::isfinite(hz))
    refuse_wake_input(named<MESH>(" requires a table spacing hz that is finite and greater than 0\n").c_str());
  return hz;
}

// Hands back its argument so that it can sit in an initializer list; a table without nodes passes.
template <class MESH>
const Mesh1d &checked_table(const Mesh1d &W)
{
  for (size_t i = 0; i < W.size(); ++i)
    if (!std::isfinite(W.elem(i)))
      refuse_wake_input(named<MESH>(" requires wake tables of finite numbers\n").c_str());
  return W;
}

}  // namespace

template <class MESH>
Wakefield_1d<MESH>::Wakefield_1d(size_t nbins)
{
  set_nbins(nbins);
}

template <class MESH>
Wakefield_1d<MESH>::Wakefield_1d(const Mesh1d &Wt_, double hz_, size_t nbins)
    : Wt(checked_table<MESH>(Wt_)), hz(checked_spacing<MESH>(hz_))
{
  set_nbins(nbins);
}

template <class MESH>
Wakefield_1d<MESH>::Wakefield_1d(const Mesh1d &Wt_, const Mesh1d &Wl_, double hz_, size_t nbins)
    : Wt(checked_table<MESH>(Wt_)), Wl(checked_table<MESH>(Wl_)), hz(checked_spacing<MESH>(hz_))
{
  set_nbins(nbins);
}

template <class MESH>
std::string Wakefield_1d<MESH>::summary() const
{
  std::ostringstream out;
  out.precision(6);
  out << "Wt " << Wt.size() << " nodes, Wl " << Wl.size() << " nodes, hz = " << hz << " m, " << binning.get_nbins()
      << " bins";
  return out.str();
}

template <class MESH>
void Wakefield_1d<MESH>::set_nbins(size_t nbins)
{
  binning.set_nbins(nbins, named<MESH>("::set_nbins()").c_str());
}

template <class MESH>
void Wakefield_1d<MESH>::set_hz(double hz_)
{
  hz = checked_spacing<MESH>(hz_);
}

template <class MESH>
double Wakefield_1d<MESH>::w_long(double s) const
{
  // Wakes act only at s <= 0, and -s / hz is the fractional table node: s = -0.5 with hz = 0.25
  // reads node 2.
  return s > 0.0 ? 0.0 : Wl(-s / hz);
}

template <class MESH>
double Wakefield_1d<MESH>::w_transv(double s) const
{
  return s > 0.0 ? 0.0 : Wt(-s / hz);
}

template <class MESH>
template <class BUNCH>
BUNCH Wakefield_1d<MESH>::compute_force_(MatrixNd &F, const BUNCH &bunch, const ParticleSelector &selector)
{
  const size_t N = bunch.size();
  F.resize(N, 3);
  if (N == 0)
    return BUNCH();
  // One particle has no extent to divide into bins, so it gets half of the wake at zero distance
  // directly, the same half as sample 0 below.
  if (N == 1) {
    WakeBinning::lone_particle(name_of(&Wl), F, bunch.get_particles().front(), selector, 0.5 * w_long(0.0));
    return BUNCH();
  }
  // Sample 0 is a particle's own bin: half of the first nodes.
  binning.apply(name_of(&Wl), F, bunch, selector, 0.0, 0.0, [this](WakeBinning &b) {
    b.sample(b.w_long_samples, [this](double s) { return w_long(s); });
    b.sample(b.w_transv_samples, [this](double s) { return w_transv(s); });
    // Must follow the sampling above, which writes these entries.
    b.w_long_samples[0] *= 0.5;
    b.w_transv_samples[0] *= 0.5;
  });
  return BUNCH();
}

template <class MESH>
Bunch6d Wakefield_1d<MESH>::compute_force(MatrixNd &force, const Bunch6d &bunch, double, double,
                                          const ParticleSelector &selector)
{
  return compute_force_(force, bunch, selector);
}

template <class MESH>
Bunch6dT Wakefield_1d<MESH>::compute_force(MatrixNd &force, const Bunch6dT &bunch, double,
                                           const ParticleSelector &selector)
{
  return compute_force_(force, bunch, selector);
}

template <class MESH>
Beam Wakefield_1d<MESH>::compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm, double dS_mm,
                                       const ParticleSelector &selector)
{
  // One transverse table serves both transverse planes, hence wt twice.
  return wake_detail::own_and_centroid_wakes(*this, forces, beam, S_mm, dS_mm, selector, [this](double s) {
    const double wt = w_transv(s);
    return std::array<double, 3>{wt, wt, w_long(s)};
  });
}

// The member templates are defined in this source file, so another mesh type needs its own
// instantiation here and a name_of overload.
template class Wakefield_1d<Mesh1d_LINT>;
template class Wakefield_1d<Mesh1d_CINT>;
