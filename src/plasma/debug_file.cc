/*
 * Wraps a file for diagnostic text: opened by the constructor, filled by write() and committed by
 * the destructor, with failures going to the error log.
 */
#include "vireloc/plasma/debug_file.hh"

#include <cstdlib>

#include "vireloc/runtime/VRL.hh"

namespace plasma_debug {

bool enabled() { return std::getenv("VIRELOC_DEBUG") != nullptr; }

DebugFile::DebugFile(const std::string &path) : file_(path)
{
  if (!file_.is_open())
    VRL::error() << "diagnostic file '" << file_.quoted_name() << "' not written: " << file_.reason() << '\n';
}

DebugFile::~DebugFile()
{
  // A file that did not open was already reported by the constructor.
  if (file_.is_open() && !file_.commit())
    VRL::error() << "diagnostic file '" << file_.quoted_name() << "' not written: " << file_.reason() << '\n';
}

void DebugFile::write(const std::string &text) { file_.write(text.data(), text.size()); }

}  // namespace plasma_debug
