// Exceptions leaving the library become Python exceptions carrying their
// message. An index out of range raises VirelocIndexError, which is both an
// IndexError (so plain iteration ends cleanly) and a RuntimeError; a request
// that can never be carried out (RefusedInput) raises ValueError; a failed
// allocation raises MemoryError naming the method (and, where the library
// tells it, the count and the memory it needs). A Python error raised by a
// Python subclass called back from the library is raised again as it was.
%{
#include <new>
#include <stdexcept>
#include "python_error.hh"
#include "vireloc/runtime/RefusedInput.hh"
#include "vireloc/runtime/checked_count.hh"
static PyObject *Vireloc_IndexError = nullptr;
%}

%init %{
  Vireloc_IndexError = PyErr_NewExceptionWithDoc("_Vireloc.VirelocIndexError",
      "Index out of range: both an IndexError and a RuntimeError.",
      PyTuple_Pack(2, PyExc_IndexError, PyExc_RuntimeError), nullptr);
  if (Vireloc_IndexError) {
    Py_INCREF(Vireloc_IndexError);
    PyModule_AddObject(m, "VirelocIndexError", Vireloc_IndexError);
  }
%}

// The mark tells which error lines the call wrote: an interrupted run's
// exception carries them. Lines held from other threads are written before
// the call returns.
%exception {
  { const unsigned long long vireloc_log_mark = VRL::log_mark();
  try {
    $action
    VRL::deliver_held_messages();
  } catch (const vireloc_python::PythonError &e) {
    e.restore();
    SWIG_fail;
  } catch (const std::out_of_range &e) {
    PyErr_SetString(Vireloc_IndexError ? Vireloc_IndexError : PyExc_IndexError, e.what());
    SWIG_fail;
  } catch (const RefusedInput &e) {
    PyErr_SetString(PyExc_ValueError, e.what());
    SWIG_fail;
  } catch (const AllocationFailure &e) {
    PyErr_SetString(PyExc_MemoryError, (std::string("$decl: ") + e.what()).c_str());
    SWIG_fail;
  } catch (const std::bad_alloc &) {
    PyErr_SetString(PyExc_MemoryError, "$decl: the memory it needs could not be allocated");
    SWIG_fail;
  } catch (const std::exception &e) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_RuntimeError, e.what());
    SWIG_fail;
  } catch (const std::string &e) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_RuntimeError, e.c_str());
    SWIG_fail;
  } catch (const char *e) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_RuntimeError, e);
    SWIG_fail;
  } catch (VRL::EXCEPTION) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_RuntimeError, vireloc_python::interrupted_text(vireloc_log_mark).c_str());
    SWIG_fail;
  } catch (...) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_RuntimeError, "unknown error in the Vireloc library\n");
    SWIG_fail;
  }
  }
}

%pythoncode %{
VirelocIndexError = _Vireloc.VirelocIndexError
%}
