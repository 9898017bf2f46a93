// Loops over blocks of particles whose logarithms, square roots and
// trigonometric functions run as vector instructions. Where the C library
// offers vector forms of its functions (glibc's libmvec on x86-64, built
// where the build defines VIRELOC_VECTOR_MATH), the declarations below let
// the compiler call them from loops marked `VIRELOC_SIMD`; each such loop is
// built for AVX2 and for the base instruction set and chosen at run time
// (`VIRELOC_VECTOR_CLONES`; the AVX-512 forms measured slower, the clock
// they bring down costing more than the wider vectors gain). The vector forms agree with the scalar
// ones to a few units in the last place, not bit for bit; a machine gives
// the same bits at every call, so results stay fixed by the global seed and
// the thread count.
#ifndef VIRELOC_MATTER_VECTOR_MATH_HH
#define VIRELOC_MATTER_VECTOR_MATH_HH

#ifndef SWIG
#include <cmath>
#include <cstddef>

#if defined(VIRELOC_VECTOR_MATH) && defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
extern "C" {
double log(double) noexcept __attribute__((__simd__("notinbranch")));
double exp(double) noexcept __attribute__((__simd__("notinbranch")));
double acos(double) noexcept __attribute__((__simd__("notinbranch")));
double asin(double) noexcept __attribute__((__simd__("notinbranch")));
double log1p(double) noexcept __attribute__((__simd__("notinbranch")));
double sin(double) noexcept __attribute__((__simd__("notinbranch")));
double cos(double) noexcept __attribute__((__simd__("notinbranch")));
}
#define VIRELOC_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define VIRELOC_SIMD _Pragma("omp simd")
#else
#define VIRELOC_VECTOR_CLONES
#define VIRELOC_SIMD
#endif

namespace vector_math {

// Lanes of a block: the loops run over whole multiples of this, so that no
// particle falls into a scalar remainder and every lane takes the vector
// form of a function.
constexpr size_t lanes = 8;

inline size_t padded(size_t n) { return (n + lanes - 1) / lanes * lanes; }

}  // namespace vector_math

#endif
#endif
