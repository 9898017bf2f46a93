// What an element whose field repeats along its axis tells the effects that
// sample that field at their kicks: the length of one period (mm). An effect
// that reads the field at a few points per period (synchrotron radiation)
// asks its owner for it through this interface and can tell when its kicks
// are too far apart to follow the field.
#ifndef VIRELOC_ELEMENTS_PERIODICFIELD_HH
#define VIRELOC_ELEMENTS_PERIODICFIELD_HH

class PeriodicField {
public:
  // mm, > 0.
  virtual double field_period_mm() const = 0;

protected:
  PeriodicField() = default;
  PeriodicField(const PeriodicField &) = default;
  PeriodicField &operator=(const PeriodicField &) = default;
  ~PeriodicField() = default;
};

#endif
