// The integrator choice and tolerances shared by the field-integrating
// elements and the time-based tracking. The drivers themselves are made and
// used inside tracking calls only, so they stay out of reach from Python.
%{
#include "vireloc/numtools/Parallel_ODE_Solver.hh"
%}

%shared_ptr(Parallel_ODE_Solver)
%ignore Parallel_ODE_Solver::operator=;

%include "vireloc/numtools/Parallel_ODE_Solver.hh"

%extend Parallel_ODE_Solver {
  // The names accepted by set_odeint_algorithm, in code order, as a tuple of str.
  static PyObject *get_odeint_algorithm_names()
  {
    const auto names = Parallel_ODE_Solver::odeint_algorithm_names();
    PyObject *tuple = PyTuple_New(Py_ssize_t(names.size()));
    if (!tuple)
      return nullptr;
    for (size_t i = 0; i < names.size(); ++i) {
      PyObject *name = PyUnicode_FromString(names[i]);
      if (!name) {
        Py_DECREF(tuple);
        return nullptr;
      }
      PyTuple_SET_ITEM(tuple, Py_ssize_t(i), name);
    }
    return tuple;
  }
}
