// The two bunch kinds built from the output of make_bunch. The s-based bunch
// takes only cathode descriptions: its particles all start on the emission
// plane S = ref_zpos and differ by their emission time t.
#include <string>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/Bunch6dT_Generator.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

Bunch6dT::Bunch6dT(const Bunch6dT_Generator &G, size_t N) : Bunch6dT(make_bunch(G, N)) {}

Bunch6d::Bunch6d(const Bunch6dT_Generator &G, size_t N)
{
  if (!G.cathode) {
    static const char *const only_cathodes = "Bunch6d() can only generate cathode-like beams\n";
    VRL::error() << only_cathodes;
    throw RefusedInput(only_cathodes);
  }
  // ref_zpos is in mm, S in m.
  S = G.ref_zpos / 1000.0;
  const MatrixNd R = make_bunch(G, N);
  const size_t rows = R.size1();
  MatrixNd M(rows, 9);
  parallel_for(VRL::number_of_threads, size_t(0), rows, [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const double *r = R.row_data(i);
      double *m = M.row_data(i);
      const double Px = r[1], Py = r[3], Pz = r[5];
      m[0] = r[0];
      m[1] = 1000.0 * Px / Pz;
      m[2] = r[2];
      m[3] = 1000.0 * Py / Pz;
      m[4] = r[9];
      m[5] = norm3(Px, Py, Pz);
      m[6] = r[6];
      m[7] = r[7];
      m[8] = r[8];
    }
  });
  set_phase_space(M);
}
