// The base of the errors raised by code outside the library that the
// library calls back: the elements, fields, effects and visitors that a
// binding lets its users write. The library never makes one. A tracking
// road that meets one stops cleanly (its state as after an interruption)
// and lets it through to its caller, where the binding turns it back into
// the user's own error; errors of the library's own code keep their
// "tracking is interrupted" report.
#ifndef VIRELOC_RUNTIME_FOREIGNERROR_HH
#define VIRELOC_RUNTIME_FOREIGNERROR_HH

#include <exception>

class ForeignError : public std::exception {};

#endif
