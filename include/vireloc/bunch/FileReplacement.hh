// Writes a file so that a failed write never destroys what the file held:
// the data goes to a new file beside the target, which commit() renames over
// the target once everything is written and closed. A target that exists but
// is not a regular file (a device, a pipe) is written in place instead, and
// a symbolic link is followed, so the link stays and its target is replaced.
//
// New files get the permission bits 0644 less the process's file-creation
// mask; a replaced regular file keeps its own permission bits.
#ifndef VIRELOC_BUNCH_FILEREPLACEMENT_HH
#define VIRELOC_BUNCH_FILEREPLACEMENT_HH

#ifndef SWIG
#include <string>

class FileReplacement {
public:
  explicit FileReplacement(const char *target);
  // Removes the unfinished new file when commit() was not reached.
  ~FileReplacement();
  FileReplacement(const FileReplacement &) = delete;
  FileReplacement &operator=(const FileReplacement &) = delete;

  bool is_open() const { return fd_ != -1; }
  int fd() const { return fd_; }
  // Closes the descriptor and puts the file in place; false on any failure,
  // and then the target is as it was before.
  bool commit();
  // Closes and removes the unfinished file; the target stays as it was.
  void discard();
  // The system's reason of the last failure ("" when none).
  const std::string &reason() const { return reason_; }

private:
  void fail(int error_number);

  std::string target_;
  std::string temporary_;  // empty when writing in place
  int fd_ = -1;
  std::string reason_;
};
#endif

#endif
