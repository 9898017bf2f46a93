// One-dimensional mesh of n node values (node i at index i) and the base of
// the interpolating meshes TMesh1d_LINT and TMesh1d_CINT. The mesh knows no
// physical coordinates: callers map positions to node indices themselves.
// Access beyond the last node lands in a spare element, never elsewhere.
// Meshes of double or complex values also give their discrete Fourier
// transform (unnormalised forward, 1/n inverse); its result lives in a
// buffer of the mesh that the next transform overwrites.
#ifndef VIRELOC_NUMTOOLS_TMESH1D_HH
#define VIRELOC_NUMTOOLS_TMESH1D_HH

#include <cstddef>

#ifndef SWIG
#include <algorithm>
#include <complex>
#include <memory>
#include <type_traits>
#include <vector>

#include "vireloc/numtools/FFTWPlanCache.hh"
#include "vireloc/numtools/fftwAllocator.hh"

template <typename T, typename Alloc = std::allocator<T>>
class TMesh1d {
public:
  using value_type = T;
  using FFTBuffer = std::vector<std::complex<double>, fftwAllocator<std::complex<double>>>;

  explicit TMesh1d(size_t n = 4) : n_(n), data_(n), dummy_() {}

  size_t size() const { return n_; }

  T &elem(size_t i) { return i < n_ ? data_[i] : dummy_; }
  const T &elem(size_t i) const { return i < n_ ? data_[i] : dummy_; }

  T *data() { return data_.data(); }
  const T *data() const { return data_.data(); }

  // New count; existing values keep their index, new nodes are zero.
  void resize(size_t n)
  {
    data_.resize(n);
    n_ = n;
  }

  // Forward transform X(k) = sum_j x(j) exp(-2 pi i j k / M) of the node
  // values followed by zeros up to M = N points (N = 0: M = n). With M < n
  // only the first M node values are transformed.
  const FFTBuffer &fft(size_t N = 0) const
    requires(std::is_same_v<T, double> || std::is_same_v<T, std::complex<double>>)
  {
    const size_t M = N > 0 ? N : n_;
    fft_in_.assign(M, std::complex<double>(0.0, 0.0));
    std::copy_n(data_.begin(), std::min(M, n_), fft_in_.begin());
    fft_out_.assign(M, std::complex<double>(0.0, 0.0));
    if (M == 0)
      return fft_out_;
    fftw_execute_dft(FFTWPlanCache::c2c(M, FFTW_FORWARD, false), reinterpret_cast<fftw_complex *>(fft_in_.data()),
                     reinterpret_cast<fftw_complex *>(fft_out_.data()));
    return fft_out_;
  }

  // Inverse transform x(j) = (1/n) sum_k X(k) exp(+2 pi i j k / n) of the node values.
  const FFTBuffer &ifft() const
    requires std::is_same_v<T, std::complex<double>>
  {
    // Transformed in place in the (aligned) result buffer: the node storage
    // itself need not meet FFTW's alignment.
    fft_out_.assign(data_.begin(), data_.end());
    if (n_ == 0)
      return fft_out_;
    fftw_complex *p = reinterpret_cast<fftw_complex *>(fft_out_.data());
    fftw_execute_dft(FFTWPlanCache::c2c(n_, FFTW_BACKWARD, true), p, p);
    const double scale = 1.0 / double(n_);
    for (auto &x : fft_out_)
      x *= scale;
    return fft_out_;
  }

private:
  size_t n_;
  std::vector<T, Alloc> data_;
  mutable FFTBuffer fft_in_;
  mutable FFTBuffer fft_out_;
  T dummy_;
};

using Mesh1d = TMesh1d<double>;
using ComplexMesh1d = TMesh1d<std::complex<double>>;
#else
template <typename T, typename Alloc = std::allocator<T>> class TMesh1d;
#endif

#endif
