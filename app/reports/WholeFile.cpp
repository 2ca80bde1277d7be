#include "app/reports/WholeFile.h"

#include <memory>

#include "platform/core/CodePage.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"

namespace rvx {

void WriteWholeFile(const std::string& path, const WholeFileContent& content,
                    std::string_view what) {
  platform::FileSystem& fs = platform::DefaultFileSystem();
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  // Beside the target, so that the rename stays on one file system.
  const std::string prefix = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." +
                             path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-";
  try {
    std::string temp;
    std::unique_ptr<platform::File> file = fs.CreateUniqueFile(prefix, &temp);
    try {
      content(*file, temp);
      file->Sync();
      file->Close();
      fs.ReplaceFile(temp, path);
    } catch (...) {
      file.reset();
      try {
        fs.DeleteFile(temp);
      } catch (const platform::Exception&) {
        // Hidden and never taken for the target; the write's own failure is
        // what the caller needs to hear.
      }
      throw;
    }
    // The rename lasts through a power cut only once the folder is synced.
    fs.SyncFolder(folder);
  } catch (const platform::EOSError& e) {
    // The temporary name means nothing to the user; the target does.
    throw platform::EOSError(
        e.ErrorCode(), "Cannot write " + std::string(what) + " " + platform::Utf8ToAnsi(path));
  }
}

}  // namespace rvx
