#include "vireloc/bunch/finish_file.hh"

#include <cstring>

#include "vireloc/bunch/FileReplacement.hh"
#include "vireloc/bunch/File_OStream.hh"
#include "vireloc/runtime/VRL.hh"

bool bunch_detail::finish_file(File_OStream &out, FileReplacement &file, const char *name)
{
  if (out.close() != 0) {
    VRL::error() << "couldn't write file '" << name << "': " << std::strerror(out.error_number()) << '\n';
    return false;
  }
  if (!file.commit()) {
    VRL::error() << "couldn't write file '" << name << "': " << file.reason() << '\n';
    return false;
  }
  return true;
}
