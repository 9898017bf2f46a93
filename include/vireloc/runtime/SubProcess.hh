// A shell command run as a child process, connected by two pipes: write to
// its standard input through `input`, read its standard output from `output`.
// The command text is handed to /bin/sh -c unchanged: running it is the whole
// purpose, so callers must never build it from outside text.
// The destructor closes both pipes, kills the child and everything it
// started (its process group) and reaps it.
#ifndef VIRELOC_RUNTIME_SUBPROCESS_HH
#define VIRELOC_RUNTIME_SUBPROCESS_HH

#ifndef SWIG
class SubProcess {
public:
  // Throws std::runtime_error when the pipes or the child cannot be made.
  explicit SubProcess(const char *command);
  ~SubProcess();
  SubProcess(const SubProcess &) = delete;
  SubProcess &operator=(const SubProcess &) = delete;

  int pid = 0;
  int input = -1;
  int output = -1;
};
#endif

#endif
