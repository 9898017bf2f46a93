// Every file the library writes goes through this class, so one policy holds
// for all of them (bunch files, SDDS and DST files, a Volume's particle files,
// diagnostic files):
// - the data goes to a new file with an unpredictable name beside the
//   target, which commit() renames over the target once everything is
//   written and closed; a failed write leaves the old file as it was and no
//   temporary file behind, and never a truncated file under the final name;
// - only a regular file (or nothing) may stand at the target: a symbolic
//   link is refused, never followed (what it points to is never replaced),
//   and so are a pipe, a device or a directory; a file with further hard
//   links is replaced by the rename, so the other names keep the old data.
//
// New files get the permission bits 0644 less the process's file-creation
// mask; a replaced regular file keeps its own permission bits.
#ifndef VIRELOC_RUNTIME_FILEREPLACEMENT_HH
#define VIRELOC_RUNTIME_FILEREPLACEMENT_HH

#ifndef SWIG
#include <cstddef>
#include <string>

class FileReplacement {
public:
  explicit FileReplacement(const char *target);
  // A name holding a NUL byte is refused (it would name another file).
  explicit FileReplacement(const std::string &target);
  // Removes the unfinished new file when commit() was not reached.
  ~FileReplacement();
  FileReplacement(const FileReplacement &) = delete;
  FileReplacement &operator=(const FileReplacement &) = delete;

  bool is_open() const { return fd_ != -1; }
  int fd() const { return fd_; }
  // Writes all bytes (retrying short writes); false, with the reason kept,
  // on the first failure, after which commit() fails too.
  bool write(const void *data, size_t bytes);
  // Closes the descriptor and puts the file in place; false on any failure,
  // and then the target is as it was before.
  bool commit();
  // Closes and removes the unfinished file; the target stays as it was.
  void discard();
  // Why the file could not be opened or written ("" when nothing failed),
  // e.g. "it is a symbolic link" or the system's own reason.
  const std::string &reason() const { return reason_; }
  // The target's name as given, made safe to quote in a message.
  std::string quoted_name() const;
  // "couldn't write file '<name>': <reason>", the line every writer prints.
  std::string failure_line() const;

private:
  void fail(int error_number);
  void fail(const char *why);

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool write_failed_ = false;
  std::string reason_;
};
#endif

#endif
