// The diagnostic files written when VIRELOC_DEBUG is set, in the working
// directory, as every file of the library is written (see FileReplacement):
// a planted link, pipe or device is never written through, and a file is
// put in place whole when the writer is done with it. A file that cannot be
// written says so with its name and the reason.
#ifndef VIRELOC_PLASMA_DEBUG_FILE_HH
#define VIRELOC_PLASMA_DEBUG_FILE_HH

#ifndef SWIG
#include <string>

#include "vireloc/runtime/FileReplacement.hh"

namespace plasma_debug {

// True when the diagnostic switch is set (any value).
bool enabled();

class DebugFile {
public:
  // Refuses a link or a file that is not regular with a message on the
  // error stream; is_open() then answers false. The file is put in place
  // when the object ends.
  explicit DebugFile(const std::string &path);
  ~DebugFile();
  DebugFile(const DebugFile &) = delete;
  DebugFile &operator=(const DebugFile &) = delete;
  bool is_open() const { return file_.is_open(); }
  // The text as it is.
  void write(const std::string &text);

private:
  FileReplacement file_;
};

}  // namespace plasma_debug
#endif

#endif
