// The diagnostic files written when VIRELOC_DEBUG is set: opened in the
// working directory without following a symbolic link, and written only when
// what was opened is a regular file, so a planted link or device is never
// truncated or fed.
#ifndef VIRELOC_PLASMA_DEBUG_FILE_HH
#define VIRELOC_PLASMA_DEBUG_FILE_HH

#ifndef SWIG
#include <cstdio>
#include <string>

namespace plasma_debug {

// True when the diagnostic switch is set (any value).
bool enabled();

class DebugFile {
public:
  // Refuses a link or a file that is not regular with a message on the
  // error stream; is_open() then answers false.
  explicit DebugFile(const std::string &path);
  ~DebugFile();
  DebugFile(const DebugFile &) = delete;
  DebugFile &operator=(const DebugFile &) = delete;
  bool is_open() const { return file_ != nullptr; }
  // The text as it is, flushed at once.
  void write(const std::string &text);

private:
  std::FILE *file_ = nullptr;
};

}  // namespace plasma_debug
#endif

#endif
