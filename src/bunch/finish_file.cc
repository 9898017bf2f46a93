/*
 * Ends a file write by closing the stream and then committing the replacement; either failure
 * prints an error and returns false.
 */
#include "vireloc/bunch/finish_file.hh"

#include <cstring>

#include "vireloc/runtime/FileReplacement.hh"
#include "vireloc/bunch/File_OStream.hh"
#include "vireloc/runtime/VRL.hh"

bool bunch_detail::finish_file(File_OStream &out, FileReplacement &file)
{
  // Must precede the commit: a non-zero close discards the file and returns before commit is
  // reached.
  if (out.close() != 0) {
    file.discard();
    VRL::error() << "couldn't write file '" << file.quoted_name() << "': " << std::strerror(out.error_number()) << '\n';
    return false;
  }
  if (!file.commit()) {
    VRL::error() << file.failure_line() << '\n';
    return false;
  }
  return true;
}
