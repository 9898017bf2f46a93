// Files of the time-based bunch: the native record, DST and SDDS exports.
#include <algorithm>
#include <limits>

#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/BunchRecord.hh"
#include "vireloc/bunch/bunch_files.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

OStream &operator<<(OStream &os, const Bunch6dT &bunch)
{
  bunch_record::write_bunch(os, bunch.t, bunch.coasting(), bunch.particles);
  return os;
}

IStream &operator>>(IStream &is, Bunch6dT &bunch)
{
  // What the matrix constructors ask of a row, of every particle not lost.
  const auto good = [](const ParticleT &p) {
    return !std::isnan(p.t_lost) || finite_inputs::all({p.X, p.Px, p.Y, p.Py, p.Z, p.Pz, p.mass, p.Q, p.N});
  };
  bunch_detail::read_record(is, bunch, &Bunch6dT::t, good, "a bunch requires finite numbers in every particle not lost");
  return is;
}

Bunch6dT::Bunch6dT(const std::string &filename) : Bunch6dT(size_t(0)) { load(filename.c_str()); }

// The emission times follow the record in a block of their own.
bool Bunch6dT::load(const char *filename)
{
  return bunch_record::load_object(filename, "bunch", *this, [](IStream &is, Bunch6dT &bunch) {
    bunch_record::read_emission_times(is, {&bunch.particles});
  });
}

bool Bunch6dT::save(const char *filename) const
{
  if (!bunch_record::emission_times_savable({&particles}, "Bunch6dT::save()"))
    return false;
  const bool saved = bunch_record::save_object(filename, *this, [](OStream &os, const Bunch6dT &bunch) {
    bunch_record::write_emission_times(os, {&bunch.particles});
  });
  if (saved)
    bunch_record::tell_spins_not_kept({&particles}, "Bunch6dT::save()");
  return saved;
}

bool Bunch6dT::save_as_dst_file(const char *filename, double frequency) const
{
  return bunch_detail::save_dst(*this, filename, frequency, "%X %xp %Y %yp");
}

bool Bunch6dT::save_as_sdds_file(const char *filename, const char *description) const
{
  const double t_s = t / VRL::s;
  // Particles still to leave a cathode: each one's emission time (s) in a
  // column of its own, after the eleven columns every such file has.
  const bool emission = std::any_of(particles.begin(), particles.end(), [](const ParticleT &p) {
    return p.is_valid() && p.t0 != -std::numeric_limits<double>::infinity();
  });
  return bunch_detail::save_sdds(
      *this, "Bunch6dT", filename, description, emission,
      [&](const ParticleT &ref) {
        return SDDSWriter::Parameters{.t0 = t / VRL::ns, .z0 = ref.Z / 1000.0, .p0 = norm3(ref.Px, ref.Py, ref.Pz)};
      },
      [&](const ParticleT &p, double *v) {
        v[0] = p.X;
        v[1] = 1000.0 * p.Px / p.Pz;
        v[2] = p.Y;
        v[3] = 1000.0 * p.Py / p.Pz;
        v[4] = p.Z;
        v[5] = p.get_total_energy();
        v[6] = t_s;
        v[7] = p.Px;
        v[8] = p.Py;
        v[9] = p.Pz;
        v[10] = norm3(p.Px, p.Py, p.Pz);
        v[11] = p.t0 / VRL::s;
      });
}
