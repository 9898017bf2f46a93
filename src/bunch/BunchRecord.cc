#include "vireloc/bunch/BunchRecord.hh"

#include <fcntl.h>
#include <unistd.h>

#include "vireloc/bunch/FileReplacement.hh"
#include "vireloc/bunch/File_IStream.hh"
#include "vireloc/bunch/File_OStream.hh"
#include "vireloc/bunch/finish_file.hh"

namespace bunch_record {

bool save_file(const char *filename, const std::function<void(OStream &)> &write)
{
  const char *name = filename ? filename : "";
  FileReplacement file(filename);
  if (!file.is_open()) {
    VRL::error() << "couldn't write file '" << name << "': " << file.reason() << '\n';
    return false;
  }
  File_OStream os(file.fd(), false);
  write(os);
  return bunch_detail::finish_file(os, file, name);
}

bool load_file(const char *filename, const char *kind, const std::function<void(IStream &)> &read)
{
  const int fd = filename ? ::open(filename, O_RDONLY | O_CLOEXEC) : -1;
  if (fd == -1) {
    VRL::error() << "file '" << (filename ? filename : "") << "' does not exist\n";
    return false;
  }
  File_IStream is(fd, true);
  read(is);
  if (!is) {
    if (!is.refusal().empty())
      VRL::error() << "file '" << filename << "' is refused: " << is.refusal() << "; nothing is changed\n";
    else
      VRL::error() << "file '" << filename << "' is truncated or is not a " << kind << " file\n";
    return false;
  }
  return true;
}

}  // namespace bunch_record
