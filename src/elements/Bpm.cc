/*
 * Records where each bunch passes the monitor and returns that position and time with simulated
 * measurement noise. Tracking runs the generic field step, takes the bunch means from its
 * transport table and stores them as a pass, keyed by line and placement. Readings are kept
 * without noise; the noise is drawn when a reading is asked for.
 */
#include "vireloc/elements/Bpm.hh"

#include <cmath>
#include <limits>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/elements/TransportTable.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/runtime/rng.hh"

Bpm::Bpm(double L, const double resolution, const double resolution_t)
    : ConstantField(L), resolution_(resolution), resolution_t_(resolution_t)
{
  finite_inputs::require(finite_inputs::all({resolution, resolution_t}), "Bpm()");
}

// The scaling factors act on the noise as well as on the position; the time is not scaled.
StaticVector<3> Bpm::noisy(double x, double y, double t) const
{
  const double gx = VRL::rng_gaussian(resolution_);
  const double gy = VRL::rng_gaussian(resolution_);
  const double gt = VRL::rng_gaussian(resolution_t_);
  return StaticVector<3>((x + gx) * scaling_x_, (y + gy) * scaling_y_, t + gt);
}

StaticVector<3> Bpm::get_reading() const { return noisy(reading_x_, reading_y_, reading_t_); }

// Tells three cases apart: the matching pass, an empty pass when the line ran but has no entry for
// this placement, and null when the line has no pass here or is null itself.
const Bpm::Pass *Bpm::pass_at(const void *line, size_t k) const
{
  static const Pass not_reached;
  bool line_ran = false;
  for (const Pass &p : passes_) {
    if (line && p.line == line && p.placement == k)
      return &p;
    line_ran |= line && p.line == line;
  }
  return line_ran ? &not_reached : nullptr;
}

StaticVector<3> Bpm::get_reading(const Pass *pass, size_t b) const
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Without a pass, only bunch 0 has a reading, the last one stored.
  if (!pass)
    return b == 0 ? get_reading() : StaticVector<3>(nan, nan, nan);
  // An empty pass ends here for every b, so a placement not reached reads NaN.
  if (b >= pass->bunches.size())
    return StaticVector<3>(nan, nan, nan);
  const auto &r = pass->bunches[b];
  return noisy(r[0], r[1], r[2]);
}

void Bpm::add_pass(Pass pass)
{
  if (pass.bunches.empty()) {
    reading_x_ = reading_y_ = reading_t_ = total_charge_ = std::numeric_limits<double>::quiet_NaN();
  } else {
    reading_x_ = pass.bunches[0][0];
    reading_y_ = pass.bunches[0][1];
    reading_t_ = pass.bunches[0][2];
    total_charge_ = pass.bunches[0][3];
  }
  // A pass outside any line replaces all stored passes; those of lines are added to them.
  if (!pass.line)
    passes_.clear();
  passes_.push_back(std::move(pass));
}

// Draws its own noise, apart from that of get_reading().
double Bpm::get_reading_t() const { return reading_t_ + VRL::rng_gaussian(resolution_t_); }

void Bpm::set_scaling_factor(double sx, double sy)
{
  if (!finite_inputs::accept(finite_inputs::all({sx, sy}), "Bpm::set_scaling_factor()"))
    return;
  scaling_x_ = sx;
  // A negative sy takes the value of sx.
  scaling_y_ = sy < 0.0 ? sx : sy;
}

TransportTable Bpm::track_beam(Beam &beam, bool backtrack)
{
  // The generic step samples at the ends of its table intervals, never at the
  // entrance: two samples put one at the middle. The count is restored on
  // every way out.
  const int samples = get_tt_nsteps();
  struct Restore {
    Bpm &bpm;
    int samples;
    ~Restore() { bpm.set_tt_nsteps(samples); }
  } restore{*this, samples};
  // Counts of 0 and 1 are raised to 2 for the tracking alone.
  if (samples <= 1)
    set_tt_nsteps(2);
  TransportTable table = ConstantField::track_beam(beam, backtrack);
  const std::vector<MatrixNd> rows = table.get_transport_table("%mean_x %mean_y %mean_t %N");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const MonitorPlacement &at = MonitorPlacement::current();
  Pass pass{at.line, at.bpm, {}};
  pass.bunches.reserve(beam.size());
  for (size_t b = 0; b < beam.size(); ++b) {
    std::array<double, 4> r{nan, nan, nan, beam[b].get_total_charge(ParticleSelector())};
    // A bunch without a table row keeps NaN for position and time, but still has its charge.
    if (b < rows.size() && rows[b].rows() > 0) {
      // The middle row is used: of two rows, (2 - 1) / 2 = 0 picks the first, which lies at the
      // middle of the monitor.
      const MatrixNd &m = rows[b];
      const Eigen::Index row = (m.rows() - 1) / 2;
      // Nothing crossed: a zero mean would read as a centred beam.
      if (m(row, 3) > 0.0)
        r = {m(row, 0), m(row, 1), m(row, 2), r[3]};
    }
    pass.bunches.push_back(r);
  }
  add_pass(std::move(pass));
  // A count of 0 asks for no table, so the rows needed for the reading are dropped again.
  if (samples == 0)
    table.clear();
  return table;
}
