#include "app/reports/WholeFile.h"

#include "app/util/MessageBox.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"
#include "platform/os/FileQueries.h"

namespace rvx {

void WriteWholeFile(const std::string& path, const WholeFileContent& content,
                    std::string_view what) {
  try {
    // Through a link to the file it names, there yet or not, as the file was
    // written in place.
    const std::string target = platform::CanonicalPath(path);
    // Short, so that any name that fits can be written; hidden, so that one
    // a killed process leaves is not taken for a report.
    platform::ReplaceFileWhole(target, platform::ShortTempPrefix(target), content);
    // The rename lasts through a power cut only once the folder is synced.
    platform::DefaultFileSystem().SyncFolder(platform::DirectoryOf(target));
  } catch (const platform::EOSError& e) {
    // The temporary name means nothing to the user; the target does.
    throw platform::EOSError(e.ErrorCode(),
                             "Cannot write " + std::string(what) + " " + FileNameText(path));
  }
}

}  // namespace rvx
