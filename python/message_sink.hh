// The library's message streams under Python.
//
// Once the module is imported, error and warning lines go to sys.stderr and
// info lines and the progress bar to sys.stdout: the objects found there
// when each line is written, so that a notebook shows them and
// contextlib.redirect_stderr or pytest's capsys captures them. A line is
// written by a thread that holds the interpreter lock; lines finished on the
// pool's workers (which never take the lock inside a particle loop) or on any
// other thread are held by the library and written by the next such thread,
// in order. The progress bar is drawn over in place on a terminal and in a
// Jupyter kernel's stream, and written as plain lines into files and pipes.
// At interpreter exit the module hands the streams back to the C streams.
#ifndef VIRELOC_PYTHON_MESSAGE_SINK_HH
#define VIRELOC_PYTHON_MESSAGE_SINK_HH

#include <Python.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "interruption.hh"
#include "vireloc/runtime/MessageSink.hh"

namespace vireloc_python {

class PythonMessageSink final : public MessageSink {
public:
  // Nothing more is written to Python (the interpreter is going away).
  void retire() { retired_.store(true, std::memory_order_release); }

  bool writable_here() noexcept override
  {
    return !retired_.load(std::memory_order_acquire) && Py_IsInitialized() && !finalizing() && PyGILState_Check();
  }

  void write(Channel channel, std::string_view text, bool flush) noexcept override
  {
    const Call call;
    if (write_to_python(channel, text, flush))
      return;
    std::FILE *out = channel == Channel::log ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
  }

  Redraw progress_redraw() noexcept override
  {
    const Call call;
    PyObject *s = stream(Channel::output);
    if (!s)
      return Redraw::whole_lines;
    Redraw redraw = Redraw::whole_lines;
    if (is_notebook_stream(s))
      redraw = Redraw::carriage_return;
    else if (isatty(s))
      redraw = Redraw::erase_line;
    Py_DECREF(s);
    return redraw;
  }

  int output_columns() noexcept override
  {
    const Call call;
    PyObject *s = stream(Channel::output);
    if (!s)
      return -1;
    int columns = -1;
    if (isatty(s)) {
      PyObject *fd = PyObject_CallMethod(s, "fileno", nullptr);
      const long n = fd ? PyLong_AsLong(fd) : -1;
      Py_XDECREF(fd);
      struct winsize ws {};
      if (n >= 0 && ioctl(int(n), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        columns = int(ws.ws_col);
    }
    Py_DECREF(s);
    return columns;
  }

private:
  // A call into Python from library code: with the interpreter lock, and
  // with any Python error that is pending (a failed Python field, say) kept
  // aside and put back afterwards; errors of the call itself are dropped.
  struct Call {
    PyGILState_STATE gil;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    Call() : gil(PyGILState_Ensure()) { PyErr_Fetch(&type, &value, &traceback); }
    ~Call()
    {
      drop_error();
      PyErr_Restore(type, value, traceback);
      PyGILState_Release(gil);
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
  };

  // Drops the error of a call into Python, but for a KeyboardInterrupt (a
  // signal handler ran inside it), which stops the running call.
  static void drop_error()
  {
    if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_KeyboardInterrupt))
      keep_stop_error();
    else
      PyErr_Clear();
  }

  static bool finalizing()
  {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
  }

  // A new reference to sys.stderr or sys.stdout; nullptr when there is none.
  static PyObject *stream(Channel channel)
  {
    PyObject *s = PySys_GetObject(channel == Channel::log ? "stderr" : "stdout");
    if (!s || s == Py_None)
      return nullptr;
    Py_INCREF(s);
    return s;
  }

  static bool write_to_python(Channel channel, std::string_view text, bool flush)
  {
    PyObject *s = stream(channel);
    if (!s)
      return false;
    PyObject *str = PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace");
    PyObject *r = str ? PyObject_CallMethod(s, "write", "O", str) : nullptr;
    const bool written = r != nullptr;
    Py_XDECREF(r);
    Py_XDECREF(str);
    if (written && flush) {
      r = PyObject_CallMethod(s, "flush", nullptr);
      Py_XDECREF(r);
    }
    drop_error();
    Py_DECREF(s);
    return written;
  }

  static bool isatty(PyObject *s)
  {
    PyObject *r = PyObject_CallMethod(s, "isatty", nullptr);
    const bool tty = r && PyObject_IsTrue(r) == 1;
    Py_XDECREF(r);
    drop_error();
    return tty;
  }

  // The stream of a Jupyter kernel (ipykernel's OutStream or a subclass),
  // which shows a carriage return as a redraw of the line.
  static bool is_notebook_stream(PyObject *s)
  {
    PyObject *mro = Py_TYPE(s)->tp_mro;
    if (!mro || !PyTuple_Check(mro))
      return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
      auto *type = reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(mro, i));
      if (std::strcmp(type->tp_name, "OutStream") != 0 && std::strcmp(type->tp_name, "ipykernel.iostream.OutStream") != 0)
        continue;
      PyObject *module = PyObject_GetAttrString(reinterpret_cast<PyObject *>(type), "__module__");
      const char *name = module && PyUnicode_Check(module) ? PyUnicode_AsUTF8(module) : nullptr;
      const bool kernel = name && std::strncmp(name, "ipykernel", 9) == 0;
      Py_XDECREF(module);
      drop_error();
      if (kernel)
        return true;
    }
    return false;
  }

  std::atomic<bool> retired_{false};
};

// The module's one sink, kept for the life of the process (workers may
// still look at it while the interpreter goes away).
inline PythonMessageSink &message_sink()
{
  static PythonMessageSink *sink = new PythonMessageSink;
  return *sink;
}

// At interpreter exit, while sys.stderr still works: what is held is
// written, then the library goes back to the C streams.
inline PyObject *release_message_streams(PyObject *, PyObject *)
{
  VRL::deliver_held_messages();
  VRL::set_interruption_check(nullptr);
  message_sink().retire();
  VRL::set_message_sink(nullptr);
  Py_RETURN_NONE;
}

// Start-up: the library's messages go to Python's streams from now on.
inline void install_message_sink()
{
  static PyMethodDef release = {"_release_message_streams", release_message_streams, METH_NOARGS, nullptr};
  VRL::set_message_sink(&message_sink());
  install_interruption_check();
  PyObject *function = PyCFunction_New(&release, nullptr);
  PyObject *atexit = PyImport_ImportModule("atexit");
  PyObject *r = function && atexit ? PyObject_CallMethod(atexit, "register", "O", function) : nullptr;
  Py_XDECREF(r);
  Py_XDECREF(atexit);
  Py_XDECREF(function);
  PyErr_Clear();
}

// The text of the exception of a run that the library stopped: the
// library's words, then the error and warning lines written since the mark
// (taken when the call began), which say why.
inline std::string interrupted_text(unsigned long long mark)
{
  static const std::string_view own = "error: tracking is interrupted\n";
  const std::string lines = VRL::log_lines_since(mark);
  std::string text = "tracking is interrupted\n";
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find('\n', at);
    end = end == std::string::npos ? lines.size() : end + 1;
    const std::string_view line(lines.data() + at, end - at);
    if (line != own)
      text.append(line);
    at = end;
  }
  return text;
}

}  // namespace vireloc_python

#endif
