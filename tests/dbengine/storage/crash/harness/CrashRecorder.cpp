/*
 * Logs, while recording is on, each change that succeeded on the database file and on its path
 * with -journal appended, plus caller marks, as FileOps in a CrashLog; Start snapshots both files
 * as the log's initial images. Each created or opened handle is wrapped in a RecordingFile that
 * shares a per-path Target with the file system. The Target's index says which tracked file the
 * handle's changes are logged under, or -1. Delete, rename and replace update those shared
 * Targets, so handles already open follow the name change. ReadImage and WriteImage copy whole
 * files to and from a FileImage.
 */
#include "tests/dbengine/storage/crash/harness/CrashRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/core/Exceptions.h"

namespace vez::test::crash {

namespace {

// A handle of a file that is or may become tracked: every change goes to the
// real file first, and is logged only when it succeeded.
class RecordingFile : public platform::FileWrapper {
 public:
  // fs must outlive the handle. tracked is shared with the file system's per-path map, so a later
  // delete, rename or replace can change whether this handle's changes are logged, and under which
  // file.
  RecordingFile(std::unique_ptr<platform::File> target, RecordingFileSystem& fs,
                std::shared_ptr<RecordingFileSystem::Target> tracked)
      : FileWrapper(std::move(target)), fs_(fs), tracked_(std::move(tracked)) {}

  // The index is read on every call rather than at open, because a rename or replace may since
  // have made the file tracked or untracked. If the real write throws, nothing is logged. The
  // bytes are copied into the op, so the caller's buffer may change afterwards.
  void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
    FileWrapper::WriteAt(offset, buffer, count);
    if (tracked_->index < 0) return;
    FileOp op = Op(FileOp::Kind::kWrite);
    op.offset = offset;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    op.data.assign(p, p + count);
    fs_.Record(std::move(op));
  }
  // The new size travels in the op's offset field; ApplyOp resizes the image to it and pads with
  // zeros when it grows.
  void Truncate(std::int64_t size) override {
    FileWrapper::Truncate(size);
    if (tracked_->index < 0) return;
    FileOp op = Op(FileOp::Kind::kTruncate);
    op.offset = size;
    fs_.Record(std::move(op));
  }
  void Allocate(std::int64_t offset, std::int64_t count) override {
    FileWrapper::Allocate(offset, count);
    if (tracked_->index < 0) return;
    // Replayed as the size it left: the reserve itself changes no byte.
    FileOp op = Op(FileOp::Kind::kTruncate);
    // The size is read back from the real file after the allocation, so a reserve that did not
    // grow the file is logged as a truncate to the size it already had.
    op.offset = FileWrapper::Size();
    fs_.Record(std::move(op));
  }
  // The power-cut replay treats each logged sync as the point where that file's latest image
  // becomes durable.
  void Sync() override {
    FileWrapper::Sync();
    if (tracked_->index >= 0) fs_.Record(Op(FileOp::Kind::kSync));
  }

 private:
  // Called only after the index was checked to be non-negative, so the cast names the database or
  // the journal.
  FileOp Op(FileOp::Kind kind) const {
    FileOp op;
    op.kind = kind;
    op.file = static_cast<TrackedFile>(tracked_->index);
    return op;
  }

  RecordingFileSystem& fs_;
  // A handle whose path is later erased from the file system's map keeps this Target, so its index
  // can still be changed.
  std::shared_ptr<RecordingFileSystem::Target> tracked_;
};

}  // namespace

std::int64_t CrashLog::CountOf(FileOp::Kind kind) const {
  std::int64_t n = 0;
  for (const FileOp& op : ops)
    if (op.kind == kind) ++n;
  return n;
}

// Counts syncs between a kCommitApply mark and the next kCommitEnd mark: for Begin, Sync, Apply,
// Sync, Sync, End the result is 2.
std::int64_t CrashLog::SyncsInCommits() const {
  std::int64_t n = 0;
  bool applying = false;
  for (const FileOp& op : ops) {
    if (op.kind == FileOp::Kind::kCommitApply) applying = true;
    if (op.kind == FileOp::Kind::kCommitEnd) applying = false;
    if (op.kind == FileOp::Kind::kSync && applying) ++n;
  }
  return n;
}

// The syncs outside that window, for example those logged while a transaction wrote before its
// apply mark.
std::int64_t CrashLog::SyncsInTransactions() const {
  return CountOf(FileOp::Kind::kSync) - SyncsInCommits();
}

// TrackedIndex compares strings exactly, so another spelling of the same file is not tracked.
RecordingFileSystem::RecordingFileSystem(std::string database_path)
    : FileSystemWrapper(platform::PosixFileSystem()), installed_(*this) {
  paths_[0] = database_path;
  paths_[1] = std::move(database_path) + "-journal";
}

RecordingFileSystem::~RecordingFileSystem() = default;

void RecordingFileSystem::Start() {
  // The initial images are read straight from disk, as the files stand when Start is called.
  for (int i = 0; i < kTrackedFileCount; ++i)
    log_.initial.files[i] = ReadImage(paths_[i]);
  log_.ops.clear();
  recording_ = true;
}

// A mark carries only its kind and number. The replays skip marks through IsMark but feed them to
// their commit progress.
void RecordingFileSystem::Mark(FileOp::Kind kind, std::int32_t number) {
  FileOp op;
  op.kind = kind;
  op.mark = number;
  Record(std::move(op));
}

int RecordingFileSystem::TrackedIndex(const std::string& path) const {
  for (int i = 0; i < kTrackedFileCount; ++i)
    if (path == paths_[i]) return i;
  return -1;
}

// Ops that reach this point before Start, or while recording is off, are dropped.
void RecordingFileSystem::Record(FileOp op) {
  if (recording_) log_.ops.push_back(std::move(op));
}

std::shared_ptr<RecordingFileSystem::Target> RecordingFileSystem::TargetOf(
    const std::string& path) {
  // operator[] inserts an empty slot on the first lookup of a path. That slot is filled once, and
  // every later handle of the same path shares the Target.
  auto& slot = targets_[path];
  if (!slot) {
    slot = std::make_shared<Target>();
    slot->index = TrackedIndex(path);
  }
  return slot;
}

std::unique_ptr<platform::File> RecordingFileSystem::CreateFile(const std::string& path,
                                                                platform::FileShare share) {
  // The create is logged only after the real create returned, and it replays as an existing, empty
  // file.
  auto file = FileSystemWrapper::CreateFile(path, share);
  auto target = TargetOf(path);
  if (target->index >= 0) {
    FileOp op;
    op.kind = FileOp::Kind::kCreate;
    op.file = static_cast<TrackedFile>(target->index);
    Record(std::move(op));
  }
  return std::make_unique<RecordingFile>(std::move(file), *this, std::move(target));
}

std::unique_ptr<platform::File> RecordingFileSystem::OpenFile(const std::string& path,
                                                              platform::FileAccess access,
                                                              platform::FileShare share) {
  // Opening changes no bytes, so nothing is logged. The handle still shares the Target, so its
  // later changes are logged when the path is tracked.
  auto file = FileSystemWrapper::OpenFile(path, access, share);
  return std::make_unique<RecordingFile>(std::move(file), *this, TargetOf(path));
}

void RecordingFileSystem::DeleteFile(const std::string& path) {
  FileSystemWrapper::DeleteFile(path);
  // The entry is dropped so that a later create at this path gets a fresh Target, while handles
  // still open keep the old one, now set to -1.
  auto it = targets_.find(path);
  std::shared_ptr<Target> target = it != targets_.end() ? it->second : nullptr;
  if (it != targets_.end()) targets_.erase(it);
  const int index = TrackedIndex(path);
  if (target) target->index = -1;  // open handles now write to a nameless file
  if (index < 0) return;
  FileOp op;
  op.kind = FileOp::Kind::kDelete;
  op.file = static_cast<TrackedFile>(index);
  Record(std::move(op));
}

void RecordingFileSystem::RenameFile(const std::string& from, const std::string& to) {
  FileSystemWrapper::RenameFile(from, to);
  RecordRename(from, to);
}

// When an untracked file replaces a tracked one, a single kReplace holding the whole new content
// is logged, which lets the power-cut replay keep either version under the name. Every other
// combination is logged as a rename.
void RecordingFileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  FileSystemWrapper::ReplaceFile(from, to);
  const int to_index = TrackedIndex(to);
  if (to_index < 0 || TrackedIndex(from) >= 0) {
    RecordRename(from, to);
    return;
  }
  std::shared_ptr<Target> target;
  if (auto it = targets_.find(from); it != targets_.end()) {
    target = it->second;
    targets_.erase(it);
  }
  // Handles of the replaced file now write to a nameless file.
  if (auto it = targets_.find(to); it != targets_.end()) it->second->index = -1;
  // Open handles of the source now write under the tracked name. With no such handle, the
  // destination entry is erased so that the next lookup recomputes its index.
  if (target) {
    target->index = to_index;
    targets_[to] = target;
  } else {
    targets_.erase(to);
  }
  FileOp op;
  op.kind = FileOp::Kind::kReplace;
  op.file = static_cast<TrackedFile>(to_index);
  // The content is read back from disk after the real replace has finished.
  op.data = ReadImage(to).bytes;
  Record(std::move(op));
}

// A folder sync names no file; the power-cut replay uses it to settle pending replaces.
void RecordingFileSystem::SyncFolder(const std::string& folder) {
  FileSystemWrapper::SyncFolder(folder);
  FileOp op;
  op.kind = FileOp::Kind::kFolderSync;
  Record(std::move(op));
}

// Logged as a delete of the source when it is tracked, then a create and one write of the whole
// content under the destination when it is tracked. Renaming an untracked file onto the journal
// path therefore logs kCreate and then kWrite of its bytes. Open handles of the source move with
// it and take the destination's index, which is -1 for an untracked name.
void RecordingFileSystem::RecordRename(const std::string& from, const std::string& to) {
  const int from_index = TrackedIndex(from);
  const int to_index = TrackedIndex(to);
  std::shared_ptr<Target> target;
  if (auto it = targets_.find(from); it != targets_.end()) {
    target = it->second;
    targets_.erase(it);
  }
  if (from_index >= 0) {
    FileOp op;
    op.kind = FileOp::Kind::kDelete;
    op.file = static_cast<TrackedFile>(from_index);
    Record(std::move(op));
  }
  if (target) {
    target->index = to_index;
    targets_[to] = target;
  } else {
    targets_.erase(to);
  }
  if (to_index >= 0) {
    // The file arrives whole under the tracked name.
    FileOp create;
    create.kind = FileOp::Kind::kCreate;
    create.file = static_cast<TrackedFile>(to_index);
    Record(std::move(create));
    FileOp write;
    write.kind = FileOp::Kind::kWrite;
    write.file = static_cast<TrackedFile>(to_index);
    write.data = ReadImage(to).bytes;
    // An empty file gets only the create, which already leaves the image empty.
    if (!write.data.empty()) Record(std::move(write));
  }
}

// A missing file gives an image whose exists is false and which has no bytes; any other open or
// read error throws. The file is read in 64 KiB chunks, and reads interrupted by a signal are
// retried.
FileImage ReadImage(const std::string& path) {
  FileImage image;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return image;
    throw platform::EOSError(errno, "open " + path);
  }
  image.exists = true;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw platform::EOSError(err, "read " + path);
    }
    if (n == 0) break;
    image.bytes.insert(image.bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return image;
}

void WriteImage(const std::string& path, const FileImage& image) {
  // An image of a missing file removes the path; a path that is already gone is not an error.
  if (!image.exists) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      throw platform::EOSError(errno, "unlink " + path);
    return;
  }
  // Overwritten in place and cut to size: a truncation to zero would make the
  // file system start write-back at close, and thousands of pairs would wait
  // on the disk.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw platform::EOSError(errno, "create " + path);
  std::size_t done = 0;
  // pwrite may write fewer bytes than asked, so the loop resumes at the reached offset, retrying
  // on EINTR.
  while (done < image.bytes.size()) {
    const ssize_t n = ::pwrite(fd, image.bytes.data() + done, image.bytes.size() - done,
                               static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw platform::EOSError(err, "write " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  // Cuts off the tail left by a longer earlier image: a file of 8192 bytes rewritten with a
  // 4096-byte image keeps only the new 4096 bytes.
  if (::ftruncate(fd, static_cast<off_t>(image.bytes.size())) != 0) {
    const int err = errno;
    ::close(fd);
    throw platform::EOSError(err, "truncate " + path);
  }
  ::close(fd);
}

}  // namespace vez::test::crash
