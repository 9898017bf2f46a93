// Compensated (Kahan) summation. The correction term only works when the
// compiler keeps the operations in the written order, so reassociating
// floating-point options are refused at compile time.
#ifndef VIRELOC_BUNCH_KAHANSUM_HH
#define VIRELOC_BUNCH_KAHANSUM_HH

#ifndef SWIG
#if defined(__FAST_MATH__) || defined(__ASSOCIATIVE_MATH__)
#error "compensated sums need strict IEEE arithmetic: build without -ffast-math / -fassociative-math"
#endif

class KahanSum {
public:
  KahanSum &operator+=(double v)
  {
    const double y = v - c_;
    const double t = sum_ + y;
    c_ = (t - sum_) - y;
    sum_ = t;
    return *this;
  }
  // Adds another compensated sum (a chunk's): its value, then its pending
  // correction.
  KahanSum &operator+=(const KahanSum &other)
  {
    *this += other.sum_;
    *this += -other.c_;
    return *this;
  }
  double value() const { return sum_; }

private:
  double sum_ = 0.0;
  double c_ = 0.0;
};
#endif

#endif
