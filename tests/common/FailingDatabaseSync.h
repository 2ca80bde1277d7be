// A file system over the POSIX one that, once armed, fails with EIO the next
// sync of a database file (any file whose name does not end in "-journal")
// and every write to a database file after it, until disarmed: a disk that
// takes a commit's journal and its writes, then refuses their sync and the
// writes that would undo them (or only the first few of those, see ArmFor).
// Journals, reads and locks are left alone, unless reads are to fail too
// (FailReadsAfterSync) or one journal read is to come back short
// (ShortenJournalReadAfterSync). RefuseStateWritesOnce refuses a few 4-byte
// writes after the refused sync (an undo's freed states), each once.
//
// Thread safety: none; the tests that use it write on one thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/os/File.h"
#include "tests/common/WrappingFileSystem.h"

namespace vez::test {

class FailingDatabaseSync : public WrappingFileSystem {
 public:
  FailingDatabaseSync() = default;
  explicit FailingDatabaseSync(platform::FileSystem& target) : WrappingFileSystem(target) {}
  void Arm() {
    armed_ = true;
    syncs_to_pass_ = 0;
    one_sync_ = false;
    refusing_writes_ = false;
    writes_to_refuse_ = -1;
  }
  // As Arm, but the disk works again (syncs too) once it has refused that
  // many writes after the failed sync.
  void ArmFor(int writes) {
    Arm();
    writes_to_refuse_ = writes;
  }
  // As Arm, but only that one sync is refused: the writes after it are, and
  // a later sync (the one that keeps a commit whose undo was refused) works.
  void ArmOneSync() {
    Arm();
    one_sync_ = true;
  }
  // As ArmOneSync, but the database syncs before the refused one, skip of
  // them, go through.
  void ArmOneSyncAt(int skip) {
    ArmOneSync();
    syncs_to_pass_ = skip;
  }
  // As Arm, but the database syncs before the refused one, skip of them,
  // go through.
  void ArmAtSync(int skip) {
    Arm();
    syncs_to_pass_ = skip;
  }
  // Only the database sync after skip of them is refused; the writes and
  // syncs after it work (an undo the disk takes whole).
  void ArmSyncOnly(int skip) {
    ArmAtSync(skip);
    one_sync_ = true;
    writes_to_refuse_ = 0;
  }
  // Once the sync is refused, the first count writes of four bytes to the
  // database (a page's state alone) are refused, each once, whatever else
  // the disk does: a later write of the same bytes goes through. Disarm
  // leaves it as it is.
  void RefuseStateWritesOnce(int count) { states_to_refuse_ = count; }
  // The offsets of the state writes refused so, in order.
  const std::vector<std::int64_t>& RefusedStateWrites() const { return refused_states_; }
  // Syncs work again while writes are still refused: an undo is refused
  // whole, and the sync that keeps the commit goes through.
  void LetSyncsThrough() { armed_ = false; }
  // Once the sync is refused, every read of the database and its journal
  // fails too, until disarmed: a disk that cannot even be read back.
  void FailReadsAfterSync() { fail_reads_ = true; }
  // Once the sync is refused, the first read of the journal asking for
  // exactly count bytes (8: its magic; 48: its head), or for more than 48
  // when count is 0 (its body), comes back with half of them, as a read cut
  // short does; later reads are whole.
  void ShortenJournalReadAfterSync(std::size_t count) {
    short_read_count_ = count;
    short_read_pending_ = true;
  }
  // Whether that short read was given.
  bool ShortReadGiven() const { return short_read_given_; }
  void Disarm() {
    armed_ = false;
    refusing_writes_ = false;
    fail_reads_ = false;
  }
  // How many reads were refused since this object was made.
  int ReadFailures() const { return read_failures_; }
  // How many syncs and writes were refused since this object was made.
  int Failures() const { return failures_; }

 private:
  class File : public platform::FileWrapper {
   public:
    File(std::unique_ptr<platform::File> target, FailingDatabaseSync& owner)
        : FileWrapper(std::move(target)), owner_(owner) {}
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      if (IsDatabase() && owner_.sync_refused_ && count == 4 && owner_.states_to_refuse_ > 0) {
        --owner_.states_to_refuse_;
        owner_.refused_states_.push_back(offset);
        owner_.Refuse("write " + Path());
      }
      if (IsDatabase() && owner_.refusing_writes_) {
        if (owner_.writes_to_refuse_ == 0) {
          owner_.Disarm();
        } else {
          if (owner_.writes_to_refuse_ > 0) --owner_.writes_to_refuse_;
          owner_.Refuse("write " + Path());
        }
      }
      FileWrapper::WriteAt(offset, buffer, count);
    }
    void ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
      owner_.MaybeRefuseRead(Path());
      FileWrapper::ReadAt(offset, buffer, count);
    }
    std::size_t ReadPartialAt(std::int64_t offset, void* buffer, std::size_t count) override {
      owner_.MaybeRefuseRead(Path());
      if (!IsDatabase() && owner_.TakeShortRead(count))
        return FileWrapper::ReadPartialAt(offset, buffer, count / 2);
      return FileWrapper::ReadPartialAt(offset, buffer, count);
    }
    void Sync() override {
      if (IsDatabase() && owner_.armed_ && owner_.syncs_to_pass_ > 0) {
        --owner_.syncs_to_pass_;
      } else if (IsDatabase() && owner_.armed_) {
        owner_.refusing_writes_ = true;
        owner_.sync_refused_ = true;
        if (owner_.one_sync_) owner_.armed_ = false;
        owner_.Refuse("sync " + Path());
      }
      FileWrapper::Sync();
    }

   private:
    bool IsDatabase() const { return !Path().ends_with("-journal"); }
    FailingDatabaseSync& owner_;
  };

  void MaybeRefuseRead(const std::string& path) {
    if (!fail_reads_ || !refusing_writes_) return;
    ++read_failures_;
    throw platform::EOSError(EIO, "read " + path);
  }
  bool TakeShortRead(std::size_t count) {
    if (!short_read_pending_ || !refusing_writes_) return false;
    if (short_read_count_ == 0 ? count <= 48 : count != short_read_count_) return false;
    short_read_pending_ = false;
    short_read_given_ = true;
    return true;
  }
  [[noreturn]] void Refuse(const std::string& what) {
    ++failures_;
    throw platform::EOSError(EIO, what);
  }
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) override {
    return std::make_unique<File>(std::move(file), *this);
  }

  bool armed_ = false;
  bool refusing_writes_ = false;
  bool one_sync_ = false;
  bool fail_reads_ = false;
  int syncs_to_pass_ = 0;
  bool short_read_pending_ = false;
  bool short_read_given_ = false;
  std::size_t short_read_count_ = 0;
  int read_failures_ = 0;
  // Writes still refused after the sync; -1 until disarmed.
  int writes_to_refuse_ = -1;
  int failures_ = 0;
  bool sync_refused_ = false;
  int states_to_refuse_ = 0;
  std::vector<std::int64_t> refused_states_;
};

}  // namespace vez::test
