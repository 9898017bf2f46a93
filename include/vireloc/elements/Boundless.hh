// Marker base of the elements whose field reaches beyond their own length
// (bends, solenoids, coils, toroidal harmonics, space-charge field elements).
// A Volume tests for it with a dynamic type test when the element is placed
// and then samples the element's field at every longitudinal position.
#ifndef VIRELOC_ELEMENTS_BOUNDLESS_HH
#define VIRELOC_ELEMENTS_BOUNDLESS_HH

class Boundless {};

#endif
