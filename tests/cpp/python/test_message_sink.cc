// The Python module's message sink in an embedded interpreter: lines reach
// sys.stderr and sys.stdout as they are when written, the pool's workers
// never call Python, and a pending Python error survives a message.
#include "embedded_python.hh"

#include <string>

#include "message_sink.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// A failed evaluation or a value that is not a str gives an empty string. The UTF-8 buffer belongs
// to the Python object, so it is copied into text before the reference is released.
std::string python_text(const char *expr)
{
  PyObject *o = eval(expr);
  std::string text = o && PyUnicode_Check(o) ? PyUnicode_AsUTF8(o) : "";
  Py_XDECREF(o);
  return text;
}

// Gives each test fresh StringIO objects as sys.stderr and sys.stdout. They stay bound to err and
// out in the main module, so a test can still read them after it has put another stream in place.
struct PythonStreams : ::testing::Test {
  void SetUp() override
  {
    VRL::error(0);
    vireloc_python::install_message_sink();
    ASSERT_TRUE(run("import io, sys\nerr, out = io.StringIO(), io.StringIO()\nsys.stderr, sys.stdout = err, out"));
  }
  void TearDown() override
  {
    // Runs before the environment's own TearDown finalizes Python, so the sink is taken out while
    // the interpreter is still alive.
    VRL::set_message_sink(nullptr);
    run("sys.stderr, sys.stdout = sys.__stderr__, sys.__stdout__");
  }
};

}  // namespace

TEST_F(PythonStreams, WorkerLinesReachTheCurrentStreamOnceAndInOrder)
{
  VRL::error() << "first\n";
  // The workers would hang on the interpreter lock, which this thread holds
  // while it waits for them, if they called Python.
  const size_t chunks = parallel_for(4, 0, 4, [](size_t j, int, int) {
    VRL::error() << "worker " << j << " a\n";
    VRL::error() << "worker " << j << " b\n";
    VRL::info() << "worker " << j << "\n";
  });
  // Swapping the stream here separates what was delivered before from what is written after: the
  // worker lines must already be in err, and only the last line may land in err2.
  ASSERT_TRUE(run("err2 = io.StringIO(); sys.stderr = err2"));
  VRL::error() << "last\n";
  const std::string err = python_text("err.getvalue()");
  EXPECT_EQ(err.rfind("error: first\n", 0), 0u) << err;
  for (int j = 0; j < int(chunks); ++j) {
    const std::string a = "error: worker " + std::to_string(j) + " a\n", b = "error: worker " + std::to_string(j) + " b\n";
    const size_t at = err.find(a);
    // Stops the test on a missing line, because npos + 1 would wrap to 0 in the search for a
    // duplicate below.
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(a, at + 1), std::string::npos) << err;
    EXPECT_GT(err.find(b), at) << err;
    EXPECT_NE(python_text("out.getvalue()").find("info: worker " + std::to_string(j) + "\n"), std::string::npos);
  }
  EXPECT_EQ(err.find("last"), std::string::npos);
  EXPECT_EQ(python_text("err2.getvalue()"), "error: last\n");
}

TEST_F(PythonStreams, APendingPythonErrorIsKeptAndABrokenStreamFallsBackToTheCStream)
{
  PyErr_SetString(PyExc_ValueError, "kept");
  VRL::error() << "while an error is pending\n";
  // Fetching also clears the error, which has to happen before the next line runs Python code
  // again.
  EXPECT_EQ(pending_error(), "ValueError: kept");
  EXPECT_EQ(python_text("err.getvalue()"), "error: while an error is pending\n");

  ASSERT_TRUE(run("class Broken:\n    def write(self, s):\n        raise OSError('closed')\nsys.stderr = Broken()"));
  // sys.stderr is a Python object, while the capture works on the C stream, so the text found here
  // has gone around Python.
  testing::internal::CaptureStderr();
  VRL::error() << "into a broken stream\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: into a broken stream\n");
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  ASSERT_TRUE(run("sys.stderr = None"));
  testing::internal::CaptureStderr();
  VRL::error() << "with no stream\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: with no stream\n");
}

TEST_F(PythonStreams, TheProgressBarFollowsTheKindOfStream)
{
  struct Case {
    const char *stream;
    std::string first;
  };
  // io.StringIO answers False to isatty, so Tty overrides it. OutStream borrows the module name of
  // the notebook stream, so the test needs no ipykernel.
  ASSERT_TRUE(run("class Tty(io.StringIO):\n    def isatty(self):\n        return True\n"
                  "class OutStream(io.StringIO):\n    pass\nOutStream.__module__ = 'ipykernel.iostream'\n"));
  // With a width of 13, step 1 of 2 fills the line exactly: six characters of bar, two spaces and
  // the five of 50.0%. A plain stream gets a whole line, a terminal an erase sequence and a
  // carriage return, the notebook stream a carriage return alone.
  for (const Case &c : {Case{"io.StringIO()", "[##..]  50.0%\n"}, Case{"Tty()", "\x1b[2K\r[##..]  50.0%"},
                        Case{"OutStream()", "\r[##..]  50.0%"}}) {
    ASSERT_TRUE(run((std::string("out = ") + c.stream + "\nsys.stdout = out").c_str()));
    VRL::progressbar(1, 2, 13);
    VRL::progressbar_done();
    const std::string text = python_text("out.getvalue()");
    EXPECT_EQ(text.substr(0, c.first.size()), c.first) << c.stream;
    EXPECT_EQ(text.back(), '\n') << c.stream;
  }
}

TEST_F(PythonStreams, AnInterruptedRunNamesItsCause)
{
  // The mark is taken before both messages. The text leads with the interruption, without its
  // prefix, and then gives the earlier error with it.
  const unsigned long long mark = VRL::log_mark();
  VRL::error() << "the cause\n";
  VRL::error() << "tracking is interrupted\n";
  EXPECT_EQ(vireloc_python::interrupted_text(mark), "tracking is interrupted\nerror: the cause\n");
}

TEST_F(PythonStreams, AKeyboardInterruptRaisedInAWriteStopsTheCallInsteadOfBeingDropped)
{
  // As a signal handler run inside a stream written in Python would raise it.
  ASSERT_TRUE(run("class Interrupted(io.StringIO):\n"
                  "    def write(self, s):\n"
                  "        super().write(s)\n"
                  "        raise KeyboardInterrupt\n"
                  "sys.stdout = Interrupted()"));
  EXPECT_FALSE(vireloc_python::interruption_check());
  VRL::info() << "a line\n";
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  // The check answers true until a wrapped call raises the interrupt.
  EXPECT_TRUE(vireloc_python::interruption_check());
  EXPECT_TRUE(vireloc_python::interruption_check());
  // Moves the kept interrupt back into Python's error state and uses it up, hence the two false
  // answers after it.
  ASSERT_TRUE(vireloc_python::raise_kept_stop());
  EXPECT_EQ(pending_error().rfind("KeyboardInterrupt", 0), 0u);
  EXPECT_FALSE(vireloc_python::interruption_check());
  EXPECT_FALSE(vireloc_python::raise_kept_stop());
  // Other errors of a write are still dropped.
  ASSERT_TRUE(run("class Broken(io.StringIO):\n    def write(self, s):\n        raise OSError('closed')\n"
                  "sys.stdout = Broken()"));
  testing::internal::CaptureStdout();
  VRL::info() << "into a broken stream\n";
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(vireloc_python::interruption_check());
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}
