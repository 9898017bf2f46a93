// Beam steering and alignment of a Lattice: BPM readings and resolutions,
// corrector strengths, the orbit response matrix, its truncated-SVD orbit
// correction, random misalignment and realignment of records, and all
// offsets as one matrix.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <Eigen/SVD>

#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/Coil.hh"
#include "vireloc/elements/Corrector.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Multipole.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/elements/Sextupole.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/lattice/misalignment.hh"
#include "vireloc/rf/RF_Field.hh"
#include "vireloc/runtime/ForeignError.hh"
#include "vireloc/runtime/VRL.hh"

namespace {

// Shared by the setter that replaces strengths and the one that adds to them, so both refuse a
// matrix in the same words.
const char *const strengths_shape_error =
    "expected a 2-column matrix with as many rows as correctors in the lattice.\n";

// Both callers run this before they touch a corrector, so a matrix of the wrong shape changes none
// of them. An empty lattice still needs two columns: 0 x 2 passes, 0 x 0 does not.
bool is_strength_matrix(const MatrixNd &M, size_t nC)
{
  if (size_t(M.rows()) != nC || M.cols() != 2) {
    VRL::error() << strengths_shape_error;
    return false;
  }
  return true;
}

// Puts every corrector back to the strengths it had, on every way out.
class StrengthsGuard {
  // Held by reference: the corrector must outlive the guard.
  Corrector &corrector_;
  StaticVector<2> saved_;

public:
  explicit StrengthsGuard(Corrector &c) : corrector_(c), saved_(c.get_strength()) {}
  ~StrengthsGuard() { corrector_.set_strength(saved_[0], saved_[1]); }
  StaticVector<2> saved() const { return saved_; }
};

}  // namespace

// ---- BPMs and correctors ----

std::vector<MatrixNd> Lattice::get_bpm_readings_per_bunch() const
{
  const auto bpms = get_bpms();
  std::vector<const Bpm::Pass *> passes(bpms.size());
  // Starts at 1 so that the result holds at least one matrix even when no BPM has a pass;
  // get_bpm_readings() takes front() without a check.
  size_t nb = 1;
  for (size_t i = 0; i < bpms.size(); ++i) {
    // The pass is looked up by this lattice and the position in its BPM list, and may be null when
    // there is none to read.
    passes[i] = bpms[i]->pass_at(this, i);
    if (passes[i])
      nb = std::max(nb, passes[i]->bunches.size());
  }
  // One matrix per bunch, one row per BPM. The bunch count is the largest over the passes, so the
  // matrices all have the same shape even when BPMs saw different numbers of bunches.
  std::vector<MatrixNd> M(nb, MatrixNd(bpms.size(), 2));
  for (size_t i = 0; i < bpms.size(); ++i)
    for (size_t b = 0; b < nb; ++b) {
      const StaticVector<3> r = bpms[i]->get_reading(passes[i], b);
      M[b](i, 0) = r[0];
      M[b](i, 1) = r[1];
    }
  return M;
}

// The first bunch only. The response matrix and the orbit correction read the beam through this,
// so later bunches do not enter them.
MatrixNd Lattice::get_bpm_readings() const { return get_bpm_readings_per_bunch().front(); }

void Lattice::set_bpm_resolution(double resolution)
{
  if (!finite_inputs::accept(std::isfinite(resolution), "Lattice::set_bpm_resolution()"))
    return;
  for (const auto &b : get_bpms())
    b->set_resolution(resolution);
}

// Entry i goes to BPM i of get_bpms(). A longer vector is accepted: the surplus is neither checked
// for finite values nor used. Both checks come before the first assignment, so a refused vector
// leaves every BPM as it was.
void Lattice::set_bpm_resolution(const VectorNd &resolutions)
{
  const auto bpms = get_bpms();
  if (size_t(resolutions.size()) < bpms.size()) {
    VRL::error() << "expected a vector with at least as many resolutions as BPMs in the lattice (" << bpms.size()
                 << ").\n";
    return;
  }
  if (!finite_inputs::accept(finite_inputs::all(resolutions.data(), bpms.size()), "Lattice::set_bpm_resolution()"))
    return;
  for (size_t i = 0; i < bpms.size(); ++i)
    bpms[i]->set_resolution(resolutions[Eigen::Index(i)]);
}

// Same order as the vector setter takes, so the result can be handed back to restore the
// resolutions, as the orbit correction from a bunch does.
VectorNd Lattice::get_bpm_resolution() const
{
  const auto bpms = get_bpms();
  VectorNd v(bpms.size());
  for (size_t i = 0; i < bpms.size(); ++i)
    v[Eigen::Index(i)] = bpms[i]->get_resolution();
  return v;
}

// Row k is corrector k of get_correctors(), with its two strengths in columns 0 and 1: the layout
// that the setters below expect back.
MatrixNd Lattice::get_correctors_strengths() const
{
  const auto correctors = get_correctors();
  MatrixNd M(correctors.size(), 2);
  for (size_t k = 0; k < correctors.size(); ++k) {
    const StaticVector<2> s = correctors[k]->get_strength();
    M(k, 0) = s[0];
    M(k, 1) = s[1];
  }
  return M;
}

void Lattice::set_correctors_strengths(const MatrixNd &strengths)
{
  const auto correctors = get_correctors();
  if (!is_strength_matrix(strengths, correctors.size()))
    return;
  for (size_t k = 0; k < correctors.size(); ++k)
    correctors[k]->set_strength(strengths(k, 0), strengths(k, 1));
}

// Adds to the present strengths instead of replacing them, so calling it twice with the same
// matrix applies the change twice. The orbit correction applies its result through here.
void Lattice::vary_correctors_strengths(const MatrixNd &increments)
{
  const auto correctors = get_correctors();
  if (!is_strength_matrix(increments, correctors.size()))
    return;
  for (size_t k = 0; k < correctors.size(); ++k)
    correctors[k]->vary_strength(increments(k, 0), increments(k, 1));
}

void Lattice::reset_correctors()
{
  for (const auto &c : get_correctors())
    c->set_strength(0.0, 0.0);
}

// ---- response matrix ----

MatrixNd Lattice::get_response_matrix(const Bunch6d &probe, double excitation)
{
  const auto correctors = get_correctors();
  const size_t nC = correctors.size();
  // Rows hold the first reading of all BPMs, then the second; columns hold the first strength of
  // all correctors, then the second. With 3 BPMs and 2 correctors the matrix is 6 x 4, and the
  // second reading of BPM 1 against the second strength of corrector 0 is at (4, 2).
  const size_t nB = get_nbpms();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Columns that could not be measured stay NaN.
  MatrixNd R(2 * nB, 2 * nC, nan);
  // Written as a negation so that NaN is refused too. Zero would make every difference quotient
  // below divide by zero.
  if (!(std::isfinite(excitation) && excitation != 0.0)) {
    VRL::error() << "the excitation of the response matrix must be a finite number other than 0.\n";
    return R;
  }

  // Only the last probe keeps its transport table, as if every probe had
  // sampled one: the others skip the sampling.
  const int table_steps = tt_nsteps;
  // The probes change the member tt_nsteps itself, so its value is put back by a destructor: on a
  // normal return, on a lost beam and when an exception leaves the function.
  struct RestoreTable {
    int &steps;
    int saved;
    ~RestoreTable() { steps = saved; }
  } restore_table{tt_nsteps, table_steps};

  // Two signs for each of two strengths give four probes per corrector. With 3 correctors, the
  // twelfth call of reading() is the one that tracks with the caller's table steps.
  const size_t nprobes = 4 * nC;
  size_t probe_index = 0;
  auto reading = [&](Corrector &c, double sx, double sy) {
    c.set_strength(sx, sy);
    tt_nsteps = ++probe_index == nprobes ? table_steps : 0;
    track(probe);
    // An interrupted run does not throw out of track(): it only sets this flag, which therefore
    // has to be tested after each probe.
    if (interrupted)
      throw VRL::EXCEPTION_TRACKING;  // downstream BPMs would keep stale readings
    return get_bpm_readings();
  };

  for (size_t k = 0; k < nC; ++k) {
    Corrector &c = *correctors[k];
    try {
      // Lives inside the try block, so unwinding has already restored the corrector when a handler
      // below runs. It also ends with each iteration, so only one corrector is displaced at a
      // time.
      StrengthsGuard guard(c);
      const double sx = guard.saved()[0], sy = guard.saved()[1];
      const MatrixNd A = reading(c, sx + excitation, sy);
      const MatrixNd B = reading(c, sx - excitation, sy);
      const MatrixNd Ay = reading(c, sx, sy + excitation);
      const MatrixNd By = reading(c, sx, sy - excitation);
      for (size_t i = 0; i < nB; ++i) {
        // Central difference: the orbit present without excitation and the even-order terms
        // cancel. With an excitation of 0.001 and readings of 0.5 and 0.3 the entry is 0.2 / 0.002
        // = 100.
        R(i, k) = (A(i, 0) - B(i, 0)) / (2.0 * excitation);
        R(nB + i, k) = (A(i, 1) - B(i, 1)) / (2.0 * excitation);
        R(i, nC + k) = (Ay(i, 0) - By(i, 0)) / (2.0 * excitation);
        R(nB + i, nC + k) = (Ay(i, 1) - By(i, 1)) / (2.0 * excitation);
      }
    } catch (const ForeignError &) {
      // Must stand before the catch-all, which would otherwise report a failure of user code as a
      // lost beam.
      throw;  // user code failed: its error is the caller's
    } catch (...) {
      // Correctors measured so far keep their columns. Both columns of this one, k and nC + k, are
      // still NaN because they are filled only after all four probes, and so are those of the
      // correctors after it.
      VRL::error() << "the beam was lost during the computation of the response matrix. Try reducing the "
                      "excitation strength\n";
      return R;
    }
  }
  return R;
}

// ---- orbit correction ----

Bunch6d Lattice::orbit_correction(const MatrixNd &R, const MatrixNd &target, const Bunch6d &bunch, double cut)
{
  const size_t nB = get_nbpms(), nC = get_ncorrectors();
  if (size_t(R.rows()) != 2 * nB || size_t(R.cols()) != 2 * nC) {
    VRL::error() << "expected a response matrix of " << 2 * nB << " rows and " << 2 * nC
                 << " columns: two per BPM and two per corrector in the lattice.\n";
    return Bunch6d();
  }
  if (size_t(target.rows()) != nB || target.cols() != 2) {
    VRL::error() << "expected a 2-column target orbit with as many rows as BPMs in the lattice.\n";
    return Bunch6d();
  }
  // The negated test also refuses NaN. A cut of 1 or more is accepted but keeps no singular value,
  // so the corrector change comes out as zero.
  if (!(cut >= 0.0)) {
    VRL::error() << "the cut of the orbit correction must be a number not below 0.\n";
    return Bunch6d();
  }
  // Gives the readings to be corrected, and is also what the caller gets back when no correction
  // can be applied.
  Bunch6d tracked = track(bunch);
  const MatrixNd orbit = get_bpm_readings();

  // The rows the fit can use: a BPM reading NaN saw no beam, a response row
  // with a non-finite entry was not measured.
  std::vector<Eigen::Index> used;
  std::vector<double> b;
  for (size_t plane = 0; plane < 2; ++plane)
    for (size_t i = 0; i < nB; ++i) {
      // Follows the row layout of get_response_matrix(): with 4 BPMs, the second reading of BPM 2
      // is row 1 * 4 + 2 = 6.
      const Eigen::Index row = Eigen::Index(plane * nB + i);
      const double d = orbit(i, plane) - target(i, plane);
      // A corrector that was not measured leaves NaN in every row, so a single one excludes all
      // rows and the correctors stay as they are.
      if (std::isfinite(d) && R.row(row).allFinite()) {
        used.push_back(row);
        b.push_back(d);
      }
    }
  if (used.empty()) {
    VRL::error() << "no BPM gives a reading for the orbit correction: the correctors are left as they are.\n";
    return tracked;
  }
  Eigen::MatrixXd Rused(Eigen::Index(used.size()), R.cols());
  for (size_t r = 0; r < used.size(); ++r)
    Rused.row(Eigen::Index(r)) = R.row(used[r]);
  const Eigen::Map<const Eigen::VectorXd> bv(b.data(), Eigen::Index(b.size()));

  // The thin factors suffice, since only the directions that have a singular value enter the
  // solution.
  Eigen::JacobiSVD<Eigen::MatrixXd, Eigen::ColPivHouseholderQRPreconditioner> svd(
      Rused, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Eigen::VectorXd &sigma = svd.singularValues();
  Eigen::VectorXd inverse = Eigen::VectorXd::Zero(sigma.size());
  // Singular values come sorted from the largest down, so sigma[0] sets the scale. With 10, 2 and
  // 0.8 and a cut of 0.1, the inverses are 0.1, 0.5 and 0. The strict comparison drops zero
  // singular values even at a cut of 0, and an all-zero matrix keeps every inverse at 0.
  if (sigma.size() > 0 && sigma[0] > 0.0)
    for (Eigen::Index i = 0; i < sigma.size(); ++i)
      if (sigma[i] > cut * sigma[0])
        inverse[i] = 1.0 / sigma[i];
  // The least-squares solution within the kept directions, negated because it has to cancel the
  // deviation from the target. The parentheses keep each product a matrix times a vector.
  const Eigen::VectorXd delta = -(svd.matrixV() * (inverse.asDiagonal() * (svd.matrixU().transpose() * bv)));
  if (!delta.allFinite()) {
    VRL::error() << "the orbit correction gives no finite corrector change: the correctors are left as they are.\n";
    return tracked;
  }
  // Unstacks the solution: entries k and nC + k are the two strengths of corrector k, as in the
  // columns of R.
  MatrixNd increments(nC, 2);
  for (size_t k = 0; k < nC; ++k) {
    increments(k, 0) = delta[Eigen::Index(k)];
    increments(k, 1) = delta[Eigen::Index(nC + k)];
  }
  vary_correctors_strengths(increments);
  // Tracks the same input bunch again, so the returned beam and the BPM readings belong to the
  // corrected line.
  return track(bunch);
}

Bunch6d Lattice::orbit_correction(const MatrixNd &R, const Bunch6d &bunch, double cut)
{
  return orbit_correction(R, MatrixNd(get_nbpms(), 2, 0.0), bunch, cut);
}

Bunch6d Lattice::orbit_correction(const Bunch6d &bunch, double cut)
{
  const ParticleSelector good;
  const Particle mean = bunch.get_average_particle(good);
  // The single probe particle stands for all the good ones: a total charge of -1e10 with a charge
  // of -1 each gives a population of 1e10. Neutral particles give 0 instead of a division by zero.
  const double population = mean.Q != 0.0 ? bunch.get_total_charge(good) / mean.Q : 0.0;
  MatrixNd X(1, 6);
  X << mean.x, mean.xp, mean.y, mean.yp, mean.t, mean.Pc;
  const Bunch6d probe(mean.mass, population, mean.Q, X);

  // The quotients divide by 0.002, so an error in a reading would enter the matrix 500 times
  // larger. The matrix is therefore measured at resolution 0, and the BPMs get their own
  // resolutions back before the correction reads the orbit.
  const VectorNd resolutions = get_bpm_resolution();
  set_bpm_resolution(0.0);
  MatrixNd R;
  // An error from user code passes through get_response_matrix(), so the resolutions have to be
  // restored on that way out as well.
  try {
    R = get_response_matrix(probe, 0.001);
  } catch (...) {
    set_bpm_resolution(resolutions);
    throw;
  }
  set_bpm_resolution(resolutions);
  return orbit_correction(R, bunch, cut);
}

// ---- misalignment ----

std::vector<Lattice::Element_3d *> Lattice::records_of_type(const std::string &type)
{
  // The pointers refer to the lattice's own records, nested ones included, and callers change
  // offsets through them. An unknown type and a known one without elements both end in the same
  // message and an empty list, which makes the callers' loops do nothing.
  std::vector<Element_3d *> found;
  if (const ElementTypeTest test = element_type_test(type))
    for (Element_3d *r : recursive_get_elements_3d())
      if (test(r->element.get()))
        found.push_back(r);
  if (found.empty())
    VRL::error() << "couldn't find elements of type '" << type << "' in the lattice\n";
  return found;
}

namespace {
// Draws the errors of a record and sets them after its design.
void scatter_error(Lattice::Element_3d &r, const MisalignmentSigmas &sigma, double cut, const std::string &reference)
{
  Offset error;
  // When no error is drawn, the record keeps the offset it has.
  if (scatter_offset(error, r.element->get_length(), sigma, cut, reference))
    r.misalign(error);
}
}  // namespace

void Lattice::scatter_elements(const std::string &type, double sigma_x, double sigma_y, double sigma_z,
                               double sigma_roll, double sigma_pitch, double sigma_yaw, const std::string &reference)
{
  // The sigmas are checked as a whole before the first draw, so a refused set moves no element.
  const MisalignmentSigmas sigma{sigma_x, sigma_y, sigma_z, sigma_roll, sigma_pitch, sigma_yaw};
  if (!sigma.accepted("Lattice::scatter_elements()"))
    return;
  for (Element_3d *r : records_of_type(type))
    scatter_error(*r, sigma, 2.5, reference);
}

void Lattice::scatter_elements(double sigma_x, double sigma_y, double sigma_z, double sigma_roll, double sigma_pitch,
                               double sigma_yaw, const std::string &reference)
{
  const MisalignmentSigmas sigma{sigma_x, sigma_y, sigma_z, sigma_roll, sigma_pitch, sigma_yaw};
  if (!sigma.accepted("Lattice::scatter_elements()"))
    return;
  // Passes a cut of 0.0 where the overload for one type passes 2.5, so the two do not draw under
  // the same cut.
  for (Element_3d *r : recursive_get_elements_3d())
    scatter_error(*r, sigma, 0.0, reference);
}

// Removes the errors only: a record goes back to its design offset, which need not be the
// identity.
void Lattice::align_elements(const std::string &type)
{
  for (Element_3d *r : records_of_type(type))
    r->offset = r->design;
}

void Lattice::align_elements()
{
  for (Element_3d *r : recursive_get_elements_3d())
    r->offset = r->design;
}

// One row per record in recursive order, nested lattices included: the origin, then the quaternion
// with w first. set_elements_offsets() reads the same layout, so a saved matrix can be put back
// while the records stay the same.
MatrixNd Lattice::get_elements_offsets() const
{
  const auto records = recursive_get_elements_3d();
  MatrixNd M(records.size(), 7);
  for (size_t i = 0; i < records.size(); ++i) {
    const Frame &f = records[i]->offset;
    M.row(Eigen::Index(i)) << f.origin.x, f.origin.y, f.origin.z, f.rotation.w, f.rotation.x, f.rotation.y,
        f.rotation.z;
  }
  return M;
}

void Lattice::set_elements_offsets(const MatrixNd &offsets)
{
  const auto records = recursive_get_elements_3d();
  if (size_t(offsets.rows()) != records.size() || offsets.cols() != 7) {
    VRL::error() << "expected a 7-column matrix with as many rows as elements in the lattice.\n";
    return;
  }
  // A rotation needs a quaternion it can normalise: finite, not zero.
  for (Eigen::Index i = 0; i < offsets.rows(); ++i) {
    // All rows are checked in a pass of their own before the first offset is written, so a bad
    // last row cannot leave the lattice half changed.
    const auto row = offsets.row(i);
    if (!row.allFinite() || row.tail(4).squaredNorm() == 0.0) {
      VRL::error() << "Lattice::set_elements_offsets() requires finite numbers and a nonzero quaternion in every "
                      "row; nothing is changed\n";
      return;
    }
  }
  // Only the offset is replaced. The design stays, so align_elements() can still undo this.
  for (size_t i = 0; i < records.size(); ++i)
    records[i]->offset = Offset(Frame(offsets(i, 0), offsets(i, 1), offsets(i, 2),
                                      Rotation(offsets(i, 3), offsets(i, 4), offsets(i, 5), offsets(i, 6))));
}

// ---- typed collectors (the magnets' own are in Lattice.cc) ----

std::vector<std::shared_ptr<RF_Field>> Lattice::get_rf_elements() const { return get_elements<RF_Field>(); }
std::vector<std::shared_ptr<Solenoid>> Lattice::get_solenoids() const { return get_elements<Solenoid>(); }
std::vector<std::shared_ptr<Coil>> Lattice::get_coils() const { return get_elements<Coil>(); }
// The order of this list is the row order of the readings, the resolutions, the target orbit and
// each half of the response matrix.
std::vector<std::shared_ptr<Bpm>> Lattice::get_bpms() const { return get_elements<Bpm>(); }
size_t Lattice::get_nbpms() const { return get_bpms().size(); }
