// A file system over the POSIX one that passes every file it makes or opens
// by name (CreateFile, OpenFile) through Wrap with its path, so that a fault
// injector can pick the files it watches by name. Files made by
// CreateUniqueFile pass as they are.
#pragma once

#include <memory>
#include <string>

#include "platform/os/File.h"

namespace vez::test {

class PathWrappingFileSystem : public platform::FileSystemWrapper {
 public:
  PathWrappingFileSystem() : FileSystemWrapper(platform::PosixFileSystem()) {}
  // Over another file system (a recorder), which sees only what passes.
  explicit PathWrappingFileSystem(platform::FileSystem& target) : FileSystemWrapper(target) {}

  std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::FileAccess access,
                                           platform::FileShare share) override {
    return Wrap(path, FileSystemWrapper::OpenFile(path, access, share));
  }
  std::unique_ptr<platform::File> CreateFile(const std::string& path,
                                             platform::FileShare share) override {
    return Wrap(path, FileSystemWrapper::CreateFile(path, share));
  }

 protected:
  virtual std::unique_ptr<platform::File> Wrap(const std::string& path,
                                               std::unique_ptr<platform::File> file) = 0;
};

}  // namespace vez::test
