// Files of the s-based bunch: the native record, DST and SDDS exports.

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/BunchRecord.hh"
#include "vireloc/bunch/bunch_files.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

// The record takes S, the coasting flag and the particles; the separate list of lost particles is
// not handed over.
OStream &operator<<(OStream &os, const Bunch6d &bunch)
{
  bunch_record::write_bunch(os, bunch.S, bunch.coasting(), bunch.particles);
  return os;
}

IStream &operator>>(IStream &is, Bunch6d &bunch)
{
  // What the matrix constructors ask of a row, of every particle not lost.
  const auto good = [](const Particle &p) {
    // A particle whose S_lost is set passes whatever its other fields hold. One with S_lost NaN
    // needs all nine listed values finite and Pc above zero, so Pc = 0 is refused; lifetime and
    // spin are not tested.
    return !std::isnan(p.S_lost) ||
           (finite_inputs::all({p.x, p.xp, p.y, p.yp, p.t, p.Pc, p.mass, p.Q, p.N}) && p.Pc > 0.0);
  };
  bunch_detail::read_record(is, bunch, &Bunch6d::S, good,
                            "a bunch requires finite numbers and a momentum Pc greater than 0 in every particle not lost");
  return is;
}

// Delegating first completes a bunch of zero particles, so load() works on a fully built object.
Bunch6d::Bunch6d(const std::string &filename) : Bunch6d(size_t(0)) { load(filename.c_str()); }

bool Bunch6d::load(const char *filename) { return bunch_record::load_object(filename, "bunch", *this); }

bool Bunch6d::save(const char *filename) const
{
  const bool saved = bunch_record::save_object(filename, *this);
  if (saved)
    bunch_record::tell_spins_not_kept({&particles}, "Bunch6d::save()");
  return saved;
}

bool Bunch6d::save_as_dst_file(const char *filename, double frequency) const
{
  return bunch_detail::save_dst(*this, filename, frequency, "%x %xp %y %yp");
}

bool Bunch6d::save_as_sdds_file(const char *filename, const char *description) const
{
  // All particles of an s-based bunch share one position, so this is computed once: S = 2.5 m
  // gives 2500 mm in every row.
  const double z_mm = 1000.0 * S;
  return bunch_detail::save_sdds(
      *this, "Bunch6d", filename, description, false,
      [&](const Particle &ref) { return SDDSWriter::Parameters{.t0 = ref.t / VRL::ns, .z0 = S, .p0 = ref.Pc}; },
      [&](const Particle &p, double *v) {
        // Scales the direction (xp, yp, 1000), in mrad, to length Pc. With xp = 750, yp = 0 and Pc
        // = 100 the norm is 1250 and k = 0.08, so Px = 60 and Pz = 80.
        const double k = p.Pc / norm3(p.xp, p.yp, 1000.0);
        v[0] = p.x;
        v[1] = p.xp;
        v[2] = p.y;
        v[3] = p.yp;
        v[4] = z_mm;
        v[5] = std::hypot(p.mass, p.Pc);
        v[6] = p.t / VRL::s;
        v[7] = k * p.xp;
        v[8] = k * p.yp;
        v[9] = k * 1000.0;
        v[10] = p.Pc;
      });
}
