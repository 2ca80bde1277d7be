// A file system over the POSIX one that passes every file it makes or opens
// (CreateFile, OpenFile, CreateUniqueFile) through Wrap: the base of the
// tests' fault-injecting file systems, which then name only the wrapper.
#pragma once

#include <memory>
#include <string>

#include "platform/os/File.h"

namespace vez::test {

class WrappingFileSystem : public platform::FileSystemWrapper {
 public:
  WrappingFileSystem() : FileSystemWrapper(platform::PosixFileSystem()) {}
  // Over another file system (a recorder), which sees only what passes.
  explicit WrappingFileSystem(platform::FileSystem& target) : FileSystemWrapper(target) {}

  std::unique_ptr<platform::File> CreateFile(const std::string& path,
                                             platform::FileShare share) override {
    return Wrap(FileSystemWrapper::CreateFile(path, share));
  }
  std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::FileAccess access,
                                           platform::FileShare share) override {
    return Wrap(FileSystemWrapper::OpenFile(path, access, share));
  }
  std::unique_ptr<platform::File> CreateUniqueFile(const std::string& prefix,
                                                   std::string* path) override {
    return Wrap(FileSystemWrapper::CreateUniqueFile(prefix, path));
  }

 protected:
  virtual std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) = 0;
};

}  // namespace vez::test
