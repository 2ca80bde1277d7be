/*
 * Rebuilds the database and journal pair from a CrashLog as crashes at each point would have left
 * it, and hands each pair with its CrashPoint to a visitor. ApplyOp turns one logged change into
 * an image change; PairBefore and both replays fold it over the ops. The killed-process replay
 * keeps one running pair and also emits torn prefixes of writes. The power-cut replay keeps a
 * latest and a durable pair, dirty-sector sets and pending replace images, and draws random mixes
 * at each sync. CommitProgress reads the marks so that each point knows its commit progress.
 */
#include "tests/dbengine/storage/crash/harness/CrashReplayer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

namespace vez::test::crash {

namespace {

// Tracks the commit marks while the log is walked.
struct CommitProgress {
  // The number carried by the last kCommitEnd mark seen, that is, how many commits had returned.
  std::int32_t done = 0;
  // True from a kCommitBegin mark until the next kCommitEnd.
  bool begun = false;

  // Must see every op in log order, marks included, before the point that follows it is emitted,
  // so a crash right after a Begin mark counts that commit as begun.
  void See(const FileOp& op) {
    if (op.kind == FileOp::Kind::kCommitBegin) begun = true;
    if (op.kind == FileOp::Kind::kCommitEnd) {
      done = op.mark;
      begun = false;
    }
  }
};

std::size_t ToSize(std::int64_t v) {
  return static_cast<std::size_t>(v);
}

// The 512-byte steps of a write of count bytes at which to tear it.
std::vector<std::int64_t> CutsOf(std::int64_t count, const ReplayOptions& options,
                                 std::mt19937& rng) {
  // The cuts are the multiples of 512 strictly below count: a 1300-byte write gives 512 and 1024,
  // while a 1024-byte write gives only 512, because the whole write is emitted separately.
  std::vector<std::int64_t> cuts;
  for (std::int64_t c = kSectorSize; c < count; c += kSectorSize)
    cuts.push_back(c);
  if (options.max_cuts_per_write > 0 &&
      cuts.size() > static_cast<std::size_t>(options.max_cuts_per_write)) {
    // A seeded shuffle picks which cuts to keep, and the sort restores ascending order. The
    // generator lasts the whole replay, so the picks for one write depend on all earlier writes.
    std::shuffle(cuts.begin(), cuts.end(), rng);
    cuts.resize(static_cast<std::size_t>(options.max_cuts_per_write));
    std::sort(cuts.begin(), cuts.end());
  }
  return cuts;
}

}  // namespace

// Builds a one-line label naming the model, the op, the torn length and the subset where each
// applies, then the commit progress.
std::string CrashPoint::Describe() const {
  std::ostringstream s;
  s << (model == Model::kKilled ? "killed" : "power cut") << " at op " << op_index;
  if (torn_bytes >= 0) s << " torn after " << torn_bytes << " bytes";
  if (model == Model::kPowerCut) s << " subset " << subset;
  s << ", commits done " << commits_done << (commit_begun ? " (next begun)" : "");
  return s.str();
}

// A write grows the image with zeros up to offset plus count, so any gap reads as zeros. For
// example, a 100-byte image written at offset 512 with 600 bytes and limit 512 becomes 1024 bytes,
// with bytes 100 to 511 zero. A write also makes a missing file exist; a truncate resizes without
// touching exists.
void ApplyOp(FileImage& image, const FileOp& op, std::int64_t limit) {
  switch (op.kind) {
    case FileOp::Kind::kWrite: {
      const std::int64_t count =
          limit >= 0 ? std::min<std::int64_t>(limit, static_cast<std::int64_t>(op.data.size()))
                     : static_cast<std::int64_t>(op.data.size());
      image.exists = true;
      if (ToSize(op.offset + count) > image.bytes.size())
        image.bytes.resize(ToSize(op.offset + count), 0);
      if (count > 0) std::memcpy(image.bytes.data() + op.offset, op.data.data(), ToSize(count));
      break;
    }
    case FileOp::Kind::kTruncate:
      image.bytes.resize(ToSize(op.offset), 0);
      break;
    case FileOp::Kind::kCreate:
      image.exists = true;
      image.bytes.clear();
      break;
    case FileOp::Kind::kDelete:
      image.exists = false;
      image.bytes.clear();
      break;
    case FileOp::Kind::kReplace:
      image.exists = true;
      image.bytes = op.data;
      break;
    // Marks, syncs and folder syncs change no bytes.
    default:
      break;
  }
}

// Applies ops [0, end) to the initial pair; an end past the log applies all of it.
PairImage PairBefore(const CrashLog& log, std::size_t end) {
  PairImage pair = log.initial;
  for (std::size_t i = 0; i < end && i < log.ops.size(); ++i)
    ApplyOp(pair.files[static_cast<int>(log.ops[i].file)], log.ops[i]);
  return pair;
}

// A marking write is one at offset 0, at least kHeaderSize bytes long, with 1 in the kChangesState
// byte. The first database sync after it is recorded and clears the flag. Journal ops are skipped,
// and two marking writes before one sync give a single entry.
std::vector<std::size_t> CommitDatabaseSyncs(const CrashLog& log) {
  // The header's WriteChangesState byte, 1 while a commit writes.
  constexpr std::size_t kChangesState = 42;
  constexpr std::size_t kHeaderSize = 76;
  std::vector<std::size_t> syncs;
  bool marked = false;
  for (std::size_t i = 0; i < log.ops.size(); ++i) {
    const FileOp& op = log.ops[i];
    if (op.file != TrackedFile::kDatabase) continue;
    if (op.kind == FileOp::Kind::kWrite && op.offset == 0 && op.data.size() >= kHeaderSize &&
        op.data[kChangesState] == 1)
      marked = true;
    if (op.kind == FileOp::Kind::kSync && marked) {
      syncs.push_back(i);
      marked = false;
    }
  }
  return syncs;
}

// The joined log keeps first's initial pair and ignores then's, so then must have been recorded
// from the pair left by first's prefix. end is clamped to first's length.
CrashLog JoinLogs(const CrashLog& first, std::size_t end, const CrashLog& then) {
  CrashLog joined;
  joined.initial = first.initial;
  joined.ops.assign(first.ops.begin(), first.ops.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(end, first.ops.size())));
  joined.ops.insert(joined.ops.end(), then.ops.begin(), then.ops.end());
  return joined;
}

// One running pair advances op by op. The untouched initial pair is emitted at op 0, each write's
// torn versions at the write's own index, and each completed change at the next index. Syncs are
// skipped, since a killed process loses nothing it already handed over. A log holding one
// 1300-byte write yields 4 pairs: the initial pair, cuts at 512 and 1024, and the whole write.
std::int64_t ReplayKilledProcess(const CrashLog& log, const ReplayOptions& options,
                                 const PairVisitor& visit) {
  std::mt19937 rng(options.seed);
  PairImage pair = log.initial;
  CommitProgress progress;
  std::int64_t pairs = 0;
  auto emit = [&](const PairImage& p, std::size_t index, std::int64_t torn) {
    CrashPoint point;
    point.model = CrashPoint::Model::kKilled;
    point.op_index = index;
    point.torn_bytes = torn;
    point.commits_done = progress.done;
    point.commit_begun = progress.begun;
    visit(p, point);
    ++pairs;
  };
  emit(pair, 0, -1);
  for (std::size_t i = 0; i < log.ops.size(); ++i) {
    const FileOp& op = log.ops[i];
    // Progress is updated before the skip, so marks set the counts of later points even though
    // they emit nothing.
    progress.See(op);
    if (op.IsMark() || op.kind == FileOp::Kind::kSync || op.kind == FileOp::Kind::kFolderSync)
      continue;
    FileImage& image = pair.files[static_cast<int>(op.file)];
    if (op.kind == FileOp::Kind::kWrite) {
      for (const std::int64_t cut :
           CutsOf(static_cast<std::int64_t>(op.data.size()), options, rng)) {
        // The image is copied before each torn version and restored after it, so every cut starts
        // from the image as it stood before the write.
        const FileImage before = image;
        ApplyOp(image, op, cut);
        emit(pair, i, cut);
        image = before;
      }
    }
    ApplyOp(image, op);
    emit(pair, i + 1, -1);
  }
  return pairs;
}

std::int64_t ReplayPowerCut(const CrashLog& log, const ReplayOptions& options,
                            const PairVisitor& visit) {
  // The power-cut draws use their own generator, seeded from options.seed XORed with a fixed
  // constant.
  std::mt19937 rng(options.seed ^ 0x9E3779B9u);
  PairImage current = log.initial;
  PairImage durable = log.initial;
  // Per file, the 512-byte sector numbers written since that file's last sync or replace.
  std::set<std::int64_t> dirty[kTrackedFileCount];
  // A replace whose folder is not synced yet: the name may still hold this.
  std::optional<FileImage> replaced[kTrackedFileCount];
  CommitProgress progress;
  std::int64_t pairs = 0;

  // For each subset and each file, draws a crash image. With a pending replace, half the time the
  // name still holds the earlier image. Otherwise existence and size are tossed, the synced bytes
  // are laid down, and each dirty sector independently takes the latest bytes, clipped to both
  // sizes. Take 1024 bytes synced and 1536 latest, with sector 2 dirty: at the latest size, bytes
  // 1024 to 1535 are either zeros or the latest data.
  auto cut_here = [&](std::size_t index) {
    for (std::int32_t s = 0; s < options.subsets_per_cut; ++s) {
      PairImage p;
      for (int f = 0; f < kTrackedFileCount; ++f) {
        const FileImage& now = current.files[f];
        const FileImage& synced = durable.files[f];
        FileImage& out = p.files[f];
        if (replaced[f] && (rng() & 1)) {
          out = *replaced[f];
          continue;
        }
        // Whether a created or deleted file's name survived is itself a toss.
        out.exists = now.exists ? (synced.exists || (rng() & 1)) : (synced.exists && (rng() & 1));
        if (!out.exists) continue;
        const std::size_t size = (rng() & 1) ? now.bytes.size() : synced.bytes.size();
        out.bytes = synced.bytes;
        out.bytes.resize(size, 0);
        for (const std::int64_t sector : dirty[f]) {
          if (rng() & 1) continue;
          const std::size_t from = ToSize(sector * kSectorSize);
          const std::size_t to = std::min({from + ToSize(kSectorSize), size, now.bytes.size()});
          if (from < to) std::memcpy(out.bytes.data() + from, now.bytes.data() + from, to - from);
        }
      }
      CrashPoint point;
      point.model = CrashPoint::Model::kPowerCut;
      point.op_index = index;
      point.subset = s;
      point.commits_done = progress.done;
      point.commit_begun = progress.begun;
      visit(p, point);
      ++pairs;
    }
  };

  for (std::size_t i = 0; i < log.ops.size(); ++i) {
    const FileOp& op = log.ops[i];
    progress.See(op);
    if (op.IsMark()) continue;
    const int f = static_cast<int>(op.file);
    // The cut is drawn first, while pending replaces may still be undone; after it every pending
    // replace is dropped. No file data becomes durable here.
    if (op.kind == FileOp::Kind::kFolderSync) {
      cut_here(i);
      for (auto& r : replaced)
        r.reset();
      continue;
    }
    // The new content counts as durable at once. replaced keeps the image from before the first
    // replace since the last folder sync.
    if (op.kind == FileOp::Kind::kReplace) {
      cut_here(i);
      // The new file's data was synced before the rename: either file is
      // whole under the name.
      if (!replaced[f]) replaced[f] = durable.files[f];
      ApplyOp(current.files[f], op);
      durable.files[f] = current.files[f];
      dirty[f].clear();
      continue;
    }
    // The cut before the sync is a crash while the sync had not yet returned. Afterwards only this
    // file's latest image becomes durable and its dirty set empties.
    if (op.kind == FileOp::Kind::kSync) {
      cut_here(i);
      durable.files[f] = current.files[f];
      dirty[f].clear();
      continue;
    }
    // A 100-byte write at offset 1000 dirties sectors 1 and 2, since 1000/512 is 1 and 1099/512 is
    // 2. Truncates, creates and deletes dirty no sector; they reach a cut only through the size
    // and existence tosses.
    if (op.kind == FileOp::Kind::kWrite && !op.data.empty()) {
      const std::int64_t first = op.offset / kSectorSize;
      const std::int64_t last =
          (op.offset + static_cast<std::int64_t>(op.data.size()) - 1) / kSectorSize;
      for (std::int64_t s = first; s <= last; ++s)
        dirty[f].insert(s);
    }
    ApplyOp(current.files[f], op);
  }
  // A last set of cuts at the end of the log, whose op_index equals the log's length.
  cut_here(log.ops.size());
  return pairs;
}

}  // namespace vez::test::crash
