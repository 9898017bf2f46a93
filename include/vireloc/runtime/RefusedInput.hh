// The error of a request that can never be carried out as asked, whatever
// the numbers: a container placed inside itself, a nesting deeper than the
// tracking can walk. It carries the library's message; a binding raises it
// as its language's error of a bad value (ValueError in Python).
#ifndef VIRELOC_RUNTIME_REFUSEDINPUT_HH
#define VIRELOC_RUNTIME_REFUSEDINPUT_HH

#include <stdexcept>

class RefusedInput : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

#endif
