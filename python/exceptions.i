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
#include "interruption.hh"
#include "message_sink.hh"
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
// the call returns. A call from Python starts the repeated-line filter
// afresh, so that every call that fails says so (calls made from Python code
// that the library calls back belong to the call around them). A run
// stopped by Ctrl-C raises the signal's error (KeyboardInterrupt) in place
// of any other.
%{
#include <atomic>
#include <string_view>
namespace vireloc_python {
// Counts the calls from Python that may change the library's objects (every
// call but the few readers below), once as each begins and once as it ends:
// what was computed from the objects stays true while the count stays the
// same. Readers: an element's S, a line's records and length, and releasing
// a proxy (which never ends an object a line holds).
inline std::atomic<unsigned long long> &calls_that_may_change()
{
  static std::atomic<unsigned long long> count{0};
  return count;
}
constexpr bool changes_nothing(std::string_view wrapper)
{
  constexpr std::string_view readers[] = {"_wrap_Element_get_S", "_wrap_Lattice___getitem__",
                                          "_wrap_Lattice___len__", "_wrap_Lattice__items"};
  for (std::string_view reader : readers)
    if (wrapper == reader || (wrapper.starts_with(reader) && wrapper.substr(reader.size()).starts_with("__SWIG_")))
      return true;
  return wrapper.starts_with("_wrap_delete_");
}
class CountedCall {
  const bool counted;

public:
  explicit CountedCall(bool changes_nothing) : counted(!changes_nothing)
  {
    if (counted)
      ++calls_that_may_change();
  }
  ~CountedCall()
  {
    if (counted)
      ++calls_that_may_change();
  }
  CountedCall(const CountedCall &) = delete;
  CountedCall &operator=(const CountedCall &) = delete;
};
struct OuterCall {
  static int &depth()
  {
    thread_local int d = 0;
    return d;
  }
  OuterCall()
  {
    if (depth()++ == 0) {
      VRL::error(0);
      field_failed_in_call() = false;
    }
  }
  ~OuterCall()
  {
    if (--depth() == 0)
      field_failed_in_call() = false;
  }
  OuterCall(const OuterCall &) = delete;
  OuterCall &operator=(const OuterCall &) = delete;
};
}  // namespace vireloc_python
#define VIRELOC_FAIL { vireloc_python::raise_kept_stop(); SWIG_fail; }
%}

%exception {
  { const unsigned long long vireloc_log_mark = VRL::log_mark();
  const vireloc_python::OuterCall vireloc_outer_call;
  constexpr bool vireloc_reads_only = vireloc_python::changes_nothing("$wrapname");
  const vireloc_python::CountedCall vireloc_counted_call(vireloc_reads_only);
  try {
    $action
    VRL::deliver_held_messages();
  } catch (const vireloc_python::PythonError &e) {
    e.restore();
    VIRELOC_FAIL;
  } catch (const std::out_of_range &e) {
    PyErr_SetString(Vireloc_IndexError ? Vireloc_IndexError : PyExc_IndexError, e.what());
    VIRELOC_FAIL;
  } catch (const RefusedInput &e) {
    PyErr_SetString(PyExc_ValueError, e.what());
    VIRELOC_FAIL;
  } catch (const AllocationFailure &e) {
    PyErr_SetString(PyExc_MemoryError, (std::string("$decl: ") + e.what()).c_str());
    VIRELOC_FAIL;
  } catch (const std::bad_alloc &) {
    PyErr_SetString(PyExc_MemoryError, "$decl: the memory it needs could not be allocated");
    VIRELOC_FAIL;
  } catch (const std::exception &e) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_RuntimeError, e.what());
    VIRELOC_FAIL;
  } catch (const std::string &e) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_RuntimeError, e.c_str());
    VIRELOC_FAIL;
  } catch (const char *e) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_RuntimeError, e);
    VIRELOC_FAIL;
  } catch (VRL::EXCEPTION) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_RuntimeError, vireloc_python::interrupted_text(vireloc_log_mark).c_str());
    VIRELOC_FAIL;
  } catch (...) {
    if (!PyErr_Occurred())
      PyErr_SetString(PyExc_RuntimeError, "unknown error in the Vireloc library\n");
    VIRELOC_FAIL;
  }
  if (vireloc_python::raise_kept_stop())
    SWIG_fail;
  }
}

%pythoncode %{
VirelocIndexError = _Vireloc.VirelocIndexError
%}
