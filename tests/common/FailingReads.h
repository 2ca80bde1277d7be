// A file system over the POSIX one that counts the reads of every file made
// or opened through it and fails one of them with EIO: the read numbered
// fail_at from the count's start (from 0; none for a negative number).
//
// Thread safety: none; the tests that use it read on one thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/Exceptions.h"
#include "platform/os/File.h"
#include "tests/common/WrappingFileSystem.h"

namespace vez::test {

class FailingReads : public WrappingFileSystem {
 public:
  explicit FailingReads(std::int64_t fail_at = -1) : fail_at_(fail_at) {}

  // Counts anew from 0 and fails the read numbered fail_at of the new count.
  void Arm(std::int64_t fail_at) {
    reads_ = 0;
    fail_at_ = fail_at;
  }
  // Whether the armed read was reached (and failed).
  bool Failed() const { return fail_at_ >= 0 && reads_ > fail_at_; }
  std::int64_t Reads() const { return reads_; }

  std::unique_ptr<platform::File> CreateTempFile(std::string* path) override {
    return Wrap(FileSystemWrapper::CreateTempFile(path));
  }
  std::unique_ptr<platform::File> CreateDeleteOnCloseFile(const std::string& path) override {
    return Wrap(FileSystemWrapper::CreateDeleteOnCloseFile(path));
  }

 private:
  class File : public platform::FileWrapper {
   public:
    File(std::unique_ptr<platform::File> target, FailingReads& owner)
        : FileWrapper(std::move(target)), owner_(owner) {}
    void ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
      owner_.Count();
      FileWrapper::ReadAt(offset, buffer, count);
    }
    std::size_t ReadPartialAt(std::int64_t offset, void* buffer, std::size_t count) override {
      owner_.Count();
      return FileWrapper::ReadPartialAt(offset, buffer, count);
    }

   private:
    FailingReads& owner_;
  };

  void Count() {
    if (reads_++ == fail_at_) throw platform::EOSError(EIO, "Read refused by the test");
  }
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) override {
    return std::make_unique<File>(std::move(file), *this);
  }

  std::int64_t fail_at_;
  std::int64_t reads_ = 0;
};

}  // namespace vez::test
