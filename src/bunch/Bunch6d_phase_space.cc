// get_phase_space of the s-based bunch: the %-identifier columns.
//
// The format is compiled once per call into a list of items; the rows are then
// filled in parallel, each chunk writing its own rows of the result.

#include <cmath>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/get_token.hh"
#include "vireloc/bunch/huge_pages.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/bunch/particle_vector.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

enum Code : int {
  c_lifetime, c_lost, c_deg, c_Px, c_Py, c_Pz, c_Sx, c_Sy, c_Vx, c_Vy, c_Vz, c_px, c_py, c_pz, c_Sz, c_Kx, c_Ky, c_Kz,
  c_Pc, c_pt, c_tp, c_dt, c_xp, c_yp, c_zp, c_id, c_E, c_K, c_N, c_P, c_Q, c_S, c_V, c_X, c_Y, c_Z, c_a, c_d, c_m, c_t,
  c_x, c_y, c_z
};

// Multi-letter names come before the names that are their prefixes.
const vireloc_format::IdentifierTable &identifiers()
{
  static const vireloc_format::IdentifierTable table{
      {"lifetime", c_lifetime}, {"lost", c_lost}, {"deg@", c_deg, true}, {"Px", c_Px}, {"Py", c_Py}, {"Pz", c_Pz},
      {"Sx", c_Sx}, {"Sy", c_Sy}, {"Vx", c_Vx}, {"Vy", c_Vy}, {"Vz", c_Vz}, {"px", c_px}, {"py", c_py}, {"pz", c_pz},
      {"Sz", c_Sz}, {"Kx", c_Kx}, {"Ky", c_Ky}, {"Kz", c_Kz}, {"Pc", c_Pc}, {"pt", c_pt}, {"tp", c_tp}, {"dt", c_dt},
      {"xp", c_xp}, {"yp", c_yp}, {"zp", c_zp}, {"id", c_id}, {"E", c_E}, {"K", c_K}, {"N", c_N}, {"P", c_P},
      {"Q", c_Q}, {"S", c_S}, {"V", c_V}, {"X", c_X}, {"Y", c_Y}, {"Z", c_Z}, {"a", c_a}, {"d", c_d}, {"m", c_m},
      {"t", c_t}, {"x", c_x}, {"y", c_y}, {"z", c_z}};
  return table;
}

// Identifiers that read only stored fields need no kinematics per row.
bool needs_kinematics(int code)
{
  switch (code) {
  case c_lifetime: case c_lost: case c_deg: case c_Sx: case c_Sy: case c_Sz: case c_Pc: case c_dt: case c_xp:
  case c_yp: case c_zp: case c_id: case c_N: case c_P: case c_Q: case c_S: case c_a: case c_d: case c_m: case c_t:
  case c_x: case c_y: case c_z:
    return false;
  default:
    return true;
  }
}

// The byte offset of the stored field an identifier reads as it is, or -1.
std::ptrdiff_t field_offset(int code)
{
  switch (code) {
  case c_lifetime: return offsetof(Particle, lifetime);
  case c_lost: return offsetof(Particle, S_lost);
  case c_Sx: return offsetof(Particle, Sx);
  case c_Sy: return offsetof(Particle, Sy);
  case c_Sz: return offsetof(Particle, Sz);
  case c_Pc: case c_P: return offsetof(Particle, Pc);
  case c_xp: return offsetof(Particle, xp);
  case c_yp: return offsetof(Particle, yp);
  case c_N: return offsetof(Particle, N);
  case c_Q: return offsetof(Particle, Q);
  case c_a: return offsetof(Particle, anomalous_magnetic_moment);
  case c_m: return offsetof(Particle, mass);
  case c_t: return offsetof(Particle, t);
  case c_x: return offsetof(Particle, x);
  case c_y: return offsetof(Particle, y);
  default: return -1;
  }
}

struct Reference {
  double m0, P0, t0, E0, Pz0, S_mm;
};

struct Kinematics {
  double E, Px, Py, Pz, Vx, Vy, Vz;
};

inline Kinematics kinematics(const Particle &p)
{
  Kinematics k;
  k.E = norm3(p.mass, p.Pc, 0.0);
  const double n = norm3(p.xp, p.yp, 1000.0);
  k.Px = p.xp * p.Pc / n;
  k.Py = p.yp * p.Pc / n;
  k.Pz = 1000.0 * p.Pc / n;
  k.Vx = k.Px / k.E;
  k.Vy = k.Py / k.E;
  k.Vz = k.Pz / k.E;
  return k;
}

inline double value_of(int code, double number, const Particle &p, const Kinematics &k, const Reference &r)
{
  switch (code) {
  case c_lifetime: return p.lifetime;
  case c_lost: return p.S_lost;
  case c_deg: return std::fmod(number * p.t * 1000.0 * 360.0 / 299792458.0, 360.0);
  case c_Px: return k.Px;
  case c_Py: return k.Py;
  case c_Pz: return k.Pz;
  case c_Sx: return p.Sx;
  case c_Sy: return p.Sy;
  case c_Vx: return k.Vx;
  case c_Vy: return k.Vy;
  case c_Vz: return k.Vz;
  case c_px: return 1000.0 * k.Px / r.P0;
  case c_py: return 1000.0 * k.Py / r.P0;
  case c_pz: return 1000.0 * k.Pz / r.P0;
  case c_Sz: return p.Sz;
  case c_Kx: return norm3(k.Px, p.mass, 0.0) - p.mass;
  case c_Ky: return norm3(k.Py, p.mass, 0.0) - p.mass;
  case c_Kz: return norm3(k.Pz, p.mass, 0.0) - p.mass;
  case c_Pc: return p.Pc;
  case c_pt: return 1000.0 * (k.E - norm3(p.mass, r.P0, 0.0)) / r.P0;
  case c_tp: return 1000.0 * (k.E * r.Pz0 - k.Pz * r.E0) / (r.Pz0 * k.Pz);
  case c_dt: return p.t - r.t0;
  case c_xp: return p.xp;
  case c_yp: return p.yp;
  case c_zp: return 1000.0;
  case c_id: return double(p.id);
  case c_E: return k.E;
  case c_K: return k.E - p.mass;
  case c_N: return p.N;
  case c_P: return p.Pc;
  case c_Q: return p.Q;
  case c_S: return r.S_mm;
  case c_V: return norm3(k.Vx, k.Vy, k.Vz);
  case c_X: return p.x - k.Vx * (p.t - r.t0);
  case c_Y: return p.y - k.Vy * (p.t - r.t0);
  case c_Z: return -k.Vz * (p.t - r.t0);
  case c_a: return p.anomalous_magnetic_moment;
  case c_d: return 1000.0 * (p.Pc - r.P0) / r.P0;
  case c_m: return p.mass;
  case c_t: return p.t;
  case c_x: return p.x;
  case c_y: return p.y;
  case c_z: return 0.0;
  default: return std::nan("");
  }
}

}  // namespace

MatrixNd Bunch6d::get_phase_space(const char *format, const char *which) const
{
  // A format that names something unknown is refused before anything else.
  const std::vector<vireloc_format::FormatItem> items = vireloc_format::compile_format(format, identifiers());
  // No row to give still has the format's columns, so a column of it is
  // an empty array instead of an index error.
  if (particles.empty())
    return MatrixNd(size_t(0), items.size());

  Particle ref;
  if (!get_reference_particle(ref) && bunch_detail::reference_lost(particles, lost_))
    VRL::warning() << "as the beam's first particle was lost, Bunch6d::get_phase_space() will use the beam centroid as reference particle.\n";
  Reference r;
  r.m0 = ref.mass;
  r.P0 = ref.Pc;
  r.t0 = ref.t;
  r.E0 = norm3(r.m0, r.P0, 0.0);
  r.Pz0 = 1000.0 * r.P0 / norm3(ref.xp, ref.yp, 1000.0);
  r.S_mm = S * 1000.0;

  const bool all = which && std::strcmp(which, "all") == 0;
  const size_t n = particles.size();
  const size_t nthreads = VRL::effective_number_of_threads();

  // The columns are those of the first row: with no row there is none.
  bool any_row = all;
  for (size_t i = 0; i < n && !any_row; ++i)
    any_row = particles[i].is_valid();
  if (!any_row)
    return MatrixNd(size_t(0), items.size());
  const size_t cols = items.size();

  // One pass: each chunk writes its rows from its own first index on; only
  // when particles were skipped are the chunks' rows gathered into a
  // smaller result. Bunches on the tracking road rarely hold lost particles.
  size_t rows = n;
  MatrixNd M(rows, cols);
  if (cols == 0) {
    if (!all)
      M.resize(get_ngood(), 0);
    return M;
  }
  std::vector<size_t> first_row(nthreads + 1, 0), written(nthreads, 0);
  advise_huge_pages(M.data(), rows * cols * sizeof(double));

  bool kin = false, fields_only = true;
  std::vector<std::ptrdiff_t> offset(cols);
  for (size_t c = 0; c < cols; ++c) {
    const auto &it = items[c];
    offset[c] = it.is_constant() ? -1 : field_offset(it.code);
    kin = kin || (!it.is_constant() && needs_kinematics(it.code));
    fields_only = fields_only && (it.is_constant() || offset[c] >= 0);
  }

  const auto *item = items.data();
  const std::ptrdiff_t *off = offset.data();
  const size_t chunks = parallel_for(nthreads, size_t(0), n, [&](size_t j, size_t b, size_t e) {
    size_t row = b;
    first_row[j] = b;
    for (size_t i = b; i < e; ++i) {
      const Particle &p = particles[i];
      const bool good = p.is_valid();
      if (!all && !good)
        continue;
      double *out = M.row_data(row++);
      if (!good) {
        for (size_t c = 0; c < cols; ++c)
          out[c] = item[c].is_constant() ? item[c].number : std::nan("");
        continue;
      }
      if (fields_only) {
        // Stored fields are read at fixed offsets: no dispatch per column.
        const char *base = reinterpret_cast<const char *>(&p);
        for (size_t c = 0; c < cols; ++c)
          out[c] = off[c] >= 0 ? *reinterpret_cast<const double *>(base + off[c]) : item[c].number;
        continue;
      }
      const Kinematics k = kin ? kinematics(p) : Kinematics{};
      for (size_t c = 0; c < cols; ++c)
        out[c] = item[c].is_constant() ? item[c].number : value_of(item[c].code, item[c].number, p, k, r);
    }
    written[j] = row - b;
  });
  size_t good_rows = 0;
  for (size_t j = 0; j < chunks; ++j)
    good_rows += written[j];
  if (good_rows == n)
    return M;
  MatrixNd G(good_rows, cols);
  advise_huge_pages(G.data(), good_rows * cols * sizeof(double));
  std::vector<size_t> to(chunks, 0);
  for (size_t j = 1; j < chunks; ++j)
    to[j] = to[j - 1] + written[j - 1];
  parallel_for(nthreads, size_t(0), chunks, [&](size_t, size_t b, size_t e) {
    for (size_t j = b; j < e; ++j)
      if (written[j])
        std::memcpy(G.row_data(to[j]), M.row_data(first_row[j]), written[j] * cols * sizeof(double));
  });
  return G;
  return M;
}
