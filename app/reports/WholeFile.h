// WholeFile: writes an output file of the program (a report, a trial
// summary, a raw-data file) whole or not at all, through
// platform::ReplaceFileWhole. The content goes to a new hidden file beside
// the target, ".tmp-XXXXXX" (short, so that every name the file system
// takes can be written), which gets the target's permissions, is synced and
// closed and only then renamed over the target; the folder is synced last. A
// link keeps pointing at the file it names, which is replaced or created
// there (along a chain of links, too).
// A failure at any step before the rename removes the temporary file, so the
// target stays as it was (absent, or the earlier file byte for byte): a full
// disk never leaves an empty or cut-short report that later passes for one.
//
// A process killed while writing may leave its temporary file; it is hidden
// and never taken for the target.
//
// Errors: an operating-system failure raises platform::EOSError naming the
// target ("Cannot write <what> <path>: <reason> (<errno>)"); a failed sync
// of the folder raises so too, with the new file already in place. Any other
// exception of the content callback passes on as it is.
//
// Thread safety: any thread, through the installed file system; two writers
// of one target at once leave one of their files, whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {
class File;
}

namespace rvx {

// Writes the whole content of the file into file, which is open for reading
// and writing and empty; or, for a library that writes to a name of its own
// accord, into the file named temp_path (the same file, not shared with
// other openers meanwhile).
using WholeFileContent = std::function<void(platform::File& file, const std::string& temp_path)>;

// Writes path whole through content (path as the file system names it).
// what names the kind of file in errors: "file", "the spreadsheet".
void WriteWholeFile(const std::string& path, const WholeFileContent& content,
                    std::string_view what = "file");

}  // namespace rvx
