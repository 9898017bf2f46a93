// Ctrl-C under Python: the library's long roads ask, between units of work,
// whether Python has a signal to handle (SIGINT: a terminal's Ctrl-C, a
// notebook's interrupt). The signal's handler runs there, on the calling
// thread; the error it raises (KeyboardInterrupt) is kept aside and the
// check answers true until the wrapped call that started the run ends and
// raises it, whatever the library made of the stop. An error raised by a
// signal handler inside a write to Python's streams is kept the same way
// instead of being dropped with the write's own errors.
#ifndef VIRELOC_PYTHON_INTERRUPTION_HH
#define VIRELOC_PYTHON_INTERRUPTION_HH

#include <Python.h>

#include "vireloc/runtime/Interruption.hh"

namespace vireloc_python {

// The error of the stop, while no wrapped call has raised it yet: each
// thread's own (signal handlers run on the main thread, but a stream's
// write may run on any).
struct PendingStop {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
};
inline PendingStop &pending_stop()
{
  thread_local PendingStop stop;
  return stop;
}

// Takes the error set now (if none is kept yet) as the stop; clears it.
inline void keep_stop_error()
{
  PendingStop &stop = pending_stop();
  if (stop.type) {
    PyErr_Clear();
    return;
  }
  PyErr_Fetch(&stop.type, &stop.value, &stop.traceback);
}

// Set when a Python field failed (an error in its get_field, or Ctrl-C
// while it ran): the field is zero from then on, so the run that samples it
// stops at its next check and raises the failure, rather than going on
// through all its steps. Cleared when the outermost wrapped call starts and
// ends.
inline bool &field_failed_in_call()
{
  thread_local bool failed = false;
  return failed;
}

// The library's check. Runs the signal handlers due, with any error that
// is set now (a failed callback on its way out) kept apart from theirs.
inline bool interruption_check()
{
  if (pending_stop().type || field_failed_in_call())
    return true;
  if (!Py_IsInitialized() || !PyGILState_Check())
    return false;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (PyErr_CheckSignals() != 0)
    keep_stop_error();
  PyErr_Restore(type, value, traceback);
  return pending_stop().type != nullptr;
}

// At the end of a wrapped call: true when a stop is kept, which is then
// the call's error in place of any other.
inline bool raise_kept_stop()
{
  PendingStop &stop = pending_stop();
  if (!stop.type)
    return false;
  PyErr_Clear();
  PyErr_Restore(stop.type, stop.value, stop.traceback);
  stop = PendingStop();
  return true;
}

inline void install_interruption_check() { VRL::set_interruption_check(interruption_check); }

}  // namespace vireloc_python

#endif
