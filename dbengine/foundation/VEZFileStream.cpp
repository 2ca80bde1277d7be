/*
 * A seekable byte stream over a platform file. It either creates the file or opens it with access
 * and sharing decoded from a 16-bit mode word. Reads and writes use positional file calls at a
 * position the stream keeps itself, so the file's own offset is never used. Seek works out its
 * target through SeekTarget and asks for the file size through a callback. The base stream's load
 * and save helpers build a stream of this type on the stack.
 */
#include "dbengine/foundation/VEZFileStream.h"

#include "dbengine/foundation/VEZException.h"
#include "platform/core/Exceptions.h"
#include "platform/os/FileQueries.h"

namespace vez {

namespace {

// Error numbers raised from more than one place in this file.
constexpr std::int32_t kErrorCannotOpenFile = 10105;  // an existing file cannot be opened

}  // namespace

namespace {

using platform::FileAccess;
using platform::FileShare;

// Decodes the mode word. The low nibble gives the access (0 read, 1 write, 2 read-write). The next
// nibble gives the sharing (0 and 1 exclusive, 2 deny write, 3 deny read, 4 deny none). Any other
// nibble makes it return false. For example, 0x20 gives read access with deny-write sharing.
bool MapMode(std::uint16_t mode, FileAccess& access, FileShare& share) {
  switch (mode & 0x0F) {
    case 0:
      access = FileAccess::kRead;
      break;
    case 1:
      access = FileAccess::kWrite;
      break;
    case 2:
      access = FileAccess::kReadWrite;
      break;
    default:
      return false;
  }
  switch ((mode >> 4) & 0x0F) {
    case 0:
    case 1:
      share = FileShare::kExclusive;
      break;
    case 2:
      share = FileShare::kDenyWrite;
      break;
    case 3:
      share = FileShare::kDenyRead;
      break;
    case 4:
      share = FileShare::kDenyNone;
      break;
    default:
      return false;
  }
  // The high byte must be clear. 0x0120 is refused even though both of its nibbles are valid.
  return (mode & 0xFF00) == 0;
}

std::unique_ptr<platform::File> OpenByMode(const std::string& file_name, std::uint16_t mode,
                                           bool is_temporary) {
  platform::FileSystem& fs = platform::DefaultFileSystem();
  // The create mode is compared as a whole word before any nibble decoding. A temporary stream
  // gets a delete-on-close file; any other stream gets a new file opened exclusively.
  if (mode == TVEZFileStream::kModeCreate) {
    try {
      return is_temporary ? fs.CreateDeleteOnCloseFile(file_name)
                          : fs.CreateFile(file_name, FileShare::kExclusive);
    } catch (const platform::EOSError&) {
      throw EVEZException(10104, "Cannot create file. FileName = %s",
                          {platform::FileNameText(file_name)});
    }
  }
  FileAccess access;
  FileShare share;
  // A mode that does not decode is reported with the same error number as a failed open, with the
  // mode added to the message.
  if (!MapMode(mode, access, share))
    throw EVEZException(kErrorCannotOpenFile, "Cannot open file. FileName = %s, Mode = %d",
                        {platform::FileNameText(file_name), mode});
  try {
    return fs.OpenFile(file_name, access, share);
  } catch (const platform::EOSError&) {
    throw EVEZException(kErrorCannotOpenFile, "Cannot open file. FileName = %s, Mode = %d",
                        {platform::FileNameText(file_name), mode});
  }
}

}  // namespace

TVEZFileStream::TVEZFileStream(const std::string& file_name, std::uint16_t mode, bool is_temporary)
    : file_(OpenByMode(file_name, mode, is_temporary)),
      file_name_(file_name),
      mode_(mode),
      is_temporary_(is_temporary) {}

// file_name_ is read from the moved-in file, so file must not be null, and file_ must be declared
// before file_name_ in the class.
TVEZFileStream::TVEZFileStream(std::unique_ptr<platform::File> file, std::uint16_t mode,
                               bool is_temporary)
    : file_(std::move(file)), file_name_(file_->Path()), mode_(mode), is_temporary_(is_temporary) {}

TVEZFileStream::~TVEZFileStream() = default;

std::int64_t TVEZFileStream::GetSize() {
  return file_->Size();
}

void TVEZFileStream::SetSize(std::int64_t new_size) {
  file_->Truncate(new_size);
  // Shrinking below the position pulls the position back. With the position at 100, SetSize(40)
  // leaves it at 40; a larger size leaves it alone.
  if (new_size < position_) position_ = new_size;
}

std::int32_t TVEZFileStream::Read(void* buffer, std::int32_t count) {
  if (count < 1) return 0;
  // An OS failure travels as EOSError: a full disk or an I/O error must not
  // look like the end of the data.
  const auto n = static_cast<std::int32_t>(
      file_->ReadPartialAt(position_, buffer, static_cast<std::size_t>(count)));
  // The position advances only by the bytes actually read. A short or zero count at the end of the
  // file is how the caller sees the end of the data.
  position_ += n;
  return n;
}

std::int32_t TVEZFileStream::Write(const void* buffer, std::int32_t count) {
  if (count < 1) return 0;
  file_->WriteAt(position_, buffer, static_cast<std::size_t>(count));
  // Once WriteAt returns, the whole count counts as written. Writing past the end leaves the
  // position past the old size.
  position_ += count;
  return count;
}

std::int64_t TVEZFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t position =
      SeekTarget(offset, origin, position_, [this] { return file_->Size(); });
  // A target before the start is refused with -1, and the position is left unchanged.
  if (position < 0) return -1;
  position_ = position;
  return position_;
}

// The base stream's file helpers live here so that the base stream does not
// depend on its file subclass.
void TVEZStream::LoadFromFile(const std::string& file_name) {
  // Mode 0x20 decodes to read access with deny-write sharing.
  TVEZFileStream file(file_name, 0x20, false);
  LoadFromStream(file);
}

void TVEZStream::SaveToFile(const std::string& file_name) {
  TVEZFileStream file(file_name, TVEZFileStream::kModeCreate, false);
  SaveToStream(file);
}

}  // namespace vez
