// The last step of every file writer: the data stream is closed, then the
// new file is put in place, so that a write that failed at any point leaves
// the previous file as it was.
#ifndef VIRELOC_BUNCH_FINISH_FILE_HH
#define VIRELOC_BUNCH_FINISH_FILE_HH

#ifndef SWIG
class FileReplacement;
class File_OStream;

namespace bunch_detail {

// Closes `out` (written to file.fd()) and commits `file`. False, with the
// line "couldn't write file '<name>': <reason>" on VRL::error(), the name
// escaped for a message, when either
// step fails.
bool finish_file(File_OStream &out, FileReplacement &file);

}  // namespace bunch_detail
#endif

#endif
