// Every output file is written whole: a write that fails (a full disk, a
// refused sync) leaves no new file and an earlier file byte for byte, and no
// temporary file beside it; once the disk has room again the file is
// written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/reports/QR_Run.h"
#include "app/reports/QR_SeaTrial.h"
#include "app/reports/RawDataCSVCreator.h"
#include "app/reports/TrialSummaryCSVCreator.h"
#include "app/reports/TrialSummaryXLSCreator.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"
#include "tests/app/reports/ReportTestSupport.h"
#include "tests/app/support/InMemoryDisplaySettings.h"
#include "tests/app/support/InMemoryRunData.h"
#include "tests/app/support/QtTestApplication.h"
#include "tests/common/SmallDisk.h"

namespace rvx {
namespace {

const platform::TDateTime kStart = platform::EncodeDateTime(2024, 2, 1, 10, 0, 0, 0);
constexpr double kMinute = 1.0 / 1440;

// The names in folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One writer of each kind, each writing a run (the run report, its raw
// data) or a trial's runs (the summaries) into the file it is given.
struct Writer {
  const char* name;
  std::function<void(const std::string& path, RunData& run, const std::vector<RunData*>& runs)>
      write;
};

// A small trial written first, then a larger one whose files need more room
// than the small one's free: a full disk cannot take them in the space the
// earlier files held. The last run of a trial is the run of its run report
// and raw data.
class WholeFileTest : public ::testing::Test {
 protected:
  WholeFileTest() {
    test::EnsureQtApplication();
    settings_.vessel_name = "M.V. Ocean";
    settings_.trial_name = "Trial 1";
    settings_.power_mcr = 10000;
    small_.push_back(Run("Run 1", 20, "Calm sea."));
    std::string comments;
    for (int i = 0; i < 200; ++i)
      comments += "Line " + std::to_string(i) + " of the comments on a long run.\r\n";
    large_.push_back(small_.front());
    for (int i = 2; i <= 300; ++i)
      large_.push_back(
          Run("Run " + std::to_string(i), i == 300 ? 5000 : 3, i == 300 ? comments : ""));
  }

  RunData* Run(const std::string& name, std::size_t readings, const std::string& comments) {
    runs_.push_back(
        std::make_unique<test::InMemoryRunData>(name, kStart, kStart + 30 * kMinute, comments));
    test::AddSteadyReadings(runs_.back()->AddShaft(), kStart, readings, {8500, 90, 900});
    return runs_.back().get();
  }

  std::vector<Writer> Writers() {
    using Runs = const std::vector<RunData*>&;
    return {
        {"run report.pdf", [this](const std::string& path, RunData& run,
                                  Runs) { TQR_Run(settings_, run).WritePdf(path); }},
        {"summary.pdf", [this](const std::string& path, RunData&,
                               Runs runs) { TQR_SeaTrial(settings_, runs).WritePdf(path); }},
        {"summary.csv",
         [this](const std::string& path, RunData&, Runs runs) {
           TTRialSummaryCSVCreator(settings_).Generate(runs, false, path);
         }},
        {"summary.xlsx",
         [this](const std::string& path, RunData&, Runs runs) {
           TTRialSummaryXLSCreator(settings_).Generate(runs, false, path);
         }},
        {"raw data.csv",
         [this](const std::string& path, RunData& run, Runs) {
           TRawDataCSVCreator(settings_).GenerateRawValues(1, run.ShaftDataSet(0), "Run", path);
         }},
    };
  }
  // Writes the small trial's file, or the large trial's.
  void Write(const Writer& writer, const std::string& path, bool large) {
    const std::vector<RunData*>& runs = large ? large_ : small_;
    writer.write(path, *runs.back(), runs);
  }

  // Writes the large trial's file over the small one's and to a new name,
  // each of which must fail and leave the earlier file as it was, the new
  // name absent and no other name in the folder. "" when so.
  std::string CheckFailedWrites(const Writer& writer, const std::string& folder,
                                const std::string& earlier, const std::vector<std::string>& names) {
    std::string failures;
    const std::string kept = folder + "/" + writer.name;
    const std::string fresh = folder + "/new " + writer.name;
    for (const std::string& path : {kept, fresh}) {
      try {
        Write(writer, path, true);
        failures += std::string(writer.name) + ": written without failing; ";
      } catch (const std::exception&) {
        // Expected: the file system refused it.
      }
    }
    if (test::ReadFileBytes(kept) != earlier)
      failures += std::string(writer.name) + ": the earlier file changed (" +
                  std::to_string(test::ReadFileBytes(kept).size()) + " bytes, was " +
                  std::to_string(earlier.size()) + "); ";
    const std::vector<std::string> now = Names(folder);
    if (now != names) {
      failures += std::string(writer.name) + ": the folder holds";
      for (const std::string& name : now)
        failures += " [" + name + "]";
      failures += "; ";
    }
    return failures;
  }

  test::ScopedDocumentsFolder docs_;
  test::InMemoryDisplaySettings settings_;
  std::vector<std::unique_ptr<test::InMemoryRunData>> runs_;
  std::vector<RunData*> small_;
  std::vector<RunData*> large_;
};

// A real full disk: each writer's small file with room, the large one with
// the disk full (over the small file and to a new name), then with room.
TEST_F(WholeFileTest, AFullDiskLeavesNoNewFileAndTheEarlierOneWhole) {
  const std::vector<Writer> writers = Writers();
  const vez::test::SmallDiskRun run =
      vez::test::RunOnSmallDisk(8 << 20, [&](const std::string& folder) -> std::string {
        std::vector<std::string> earlier;
        for (const Writer& writer : writers) {
          Write(writer, folder + "/" + writer.name, false);
          earlier.push_back(test::ReadFileBytes(folder + "/" + writer.name));
          if (earlier.back().empty()) return std::string(writer.name) + ": written empty";
        }
        // Fill the disk to its last byte.
        const std::string filler = folder + "/filler";
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return "cannot create the filler";
        std::vector<char> block(1 << 16, 'x');
        for (std::size_t size = block.size(); size > 0; size /= 2)
          while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
          }
        close(fd);
        const std::vector<std::string> names = Names(folder);
        std::string failures;
        for (std::size_t i = 0; i < writers.size(); ++i)
          failures += CheckFailedWrites(writers[i], folder, earlier[i], names);
        // With room again, every file is written.
        std::filesystem::remove(filler);
        for (const Writer& writer : writers) {
          Write(writer, folder + "/new " + writer.name, true);
          if (test::ReadFileBytes(folder + "/new " + writer.name).empty())
            failures += std::string(writer.name) + ": written empty with room; ";
        }
        if (Names(folder).size() != 2 * writers.size()) failures += "names left over; ";
        return failures;
      });
  if (!run.mounted) GTEST_SKIP() << run.failures;
  EXPECT_EQ(run.failures, "");
}

// The file system refuses the sync of every file: nothing is left behind,
// the earlier file stays, and the error names the target.
TEST_F(WholeFileTest, ARefusedSyncLeavesNoNewFileAndTheEarlierOneWhole) {
  class RefusedSync : public platform::FileSystemWrapper {
   public:
    using FileSystemWrapper::FileSystemWrapper;
    std::unique_ptr<platform::File> CreateUniqueFile(const std::string& prefix,
                                                     std::string* path) override {
      return Refusing(Target().CreateUniqueFile(prefix, path));
    }
    std::unique_ptr<platform::File> CreateFile(const std::string& path,
                                               platform::FileShare share) override {
      return Refusing(Target().CreateFile(path, share));
    }

   private:
    static std::unique_ptr<platform::File> Refusing(std::unique_ptr<platform::File> file) {
      class File : public platform::FileWrapper {
       public:
        using FileWrapper::FileWrapper;
        void Sync() override { throw platform::EOSError(EIO, "injected"); }
        void Close() override {
          // A file system that reports a failed write-back at close, too.
          FileWrapper::Close();
          throw platform::EOSError(EIO, "injected");
        }
      };
      return std::make_unique<File>(std::move(file));
    }
  } refusing(platform::PosixFileSystem());

  const std::string folder = docs_.Path();
  std::vector<std::string> earlier;
  for (const Writer& writer : Writers()) {
    Write(writer, folder + "/" + writer.name, false);
    earlier.push_back(test::ReadFileBytes(folder + "/" + writer.name));
  }
  const std::vector<std::string> names = Names(folder);
  const std::vector<Writer> writers = Writers();
  platform::ScopedFileSystem scope(refusing);
  for (std::size_t i = 0; i < writers.size(); ++i) {
    SCOPED_TRACE(writers[i].name);
    EXPECT_EQ(CheckFailedWrites(writers[i], folder, earlier[i], names), "");
    try {
      Write(writers[i], folder + "/" + writers[i].name, true);
    } catch (const platform::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(writers[i].name), std::string::npos) << e.what();
    }
  }
}

// A file reached through a link is replaced where it lies, the link kept, and
// keeps its permissions, as when files were written in place.
TEST_F(WholeFileTest, AFileBehindALinkIsReplacedWhereItLiesWithItsPermissions) {
  using std::filesystem::perms;
  const perms kept = perms::owner_read | perms::owner_write | perms::group_read;
  const std::string real = docs_.Path() + "/real";
  std::filesystem::create_directory(real);
  const std::vector<Writer> writers = Writers();
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    const std::string file = real + "/" + writer.name;
    const std::string link = docs_.Path() + "/" + writer.name;
    std::ofstream(file) << "earlier";
    std::filesystem::permissions(file, kept);
    std::filesystem::create_symlink(file, link);
    Write(writer, link, false);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    const std::string now = test::ReadFileBytes(file);
    EXPECT_TRUE(now.size() > 16 && now != "earlier") << now.size() << " bytes";
    EXPECT_EQ(std::filesystem::status(file).permissions() & perms::all, kept);
  }
  EXPECT_EQ(Names(real).size(), writers.size()) << "no temporary file left";
}

// A name the file system takes is written however long: the longest
// vessel, trial and run names in two-byte letters make report names near
// the file system's limit, and the temporary file's name must not exceed it.
TEST_F(WholeFileTest, ANameAtTheFileSystemsLimitIsWritten) {
  const std::string folder = docs_.Path() + "/long";
  std::filesystem::create_directory(folder);
  const std::vector<Writer> writers = Writers();
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    // 255 bytes on the usual file systems.
    const std::size_t limit = static_cast<std::size_t>(pathconf(folder.c_str(), _PC_NAME_MAX));
    std::string name = " " + std::string(writer.name);
    if ((limit - name.size()) % 2 != 0) name = "x" + name;
    while (name.size() < limit)
      name = "\xC3\xA9" + name;  // e acute
    ASSERT_EQ(name.size(), limit);
    Write(writer, folder + "/" + name, false);
    EXPECT_GT(test::ReadFileBytes(folder + "/" + name).size(), 16u);
  }
  EXPECT_EQ(Names(folder).size(), writers.size()) << "no temporary file left";
}

// A link is written through to the file it names, whether that file is
// there yet or not, along a chain of links and relative to each link's
// folder; a loop of links is refused and leaves the links as they were.
TEST_F(WholeFileTest, ALinkIsWrittenThroughToItsTargetPresentOrNot) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // The links from the first to the last, each a name under the documents
    // folder and what it holds; the last names the file.
    std::vector<std::pair<std::string, std::string>> links;
    std::string file;  // under the documents folder
    bool present;
  };
  const std::string docs = docs_.Path();
  const std::vector<Case> cases = {
      {"to a missing file", {{"a", docs + "/real/a"}}, "real/a", false},
      {"relative, to a missing file", {{"b", "real/b"}}, "real/b", false},
      {"a chain to a missing file", {{"c", "sub/c1"}, {"sub/c1", "../real/c"}}, "real/c", false},
      {"a chain to a present file", {{"d", "sub/d1"}, {"sub/d1", "../real/d"}}, "real/d", true},
  };
  fs::create_directory(docs + "/real");
  fs::create_directory(docs + "/sub");
  // Every writer goes through WriteWholeFile: each takes one case in turn,
  // so that every writer and every case is met.
  const std::vector<Writer> writers = Writers();
  std::size_t chained = 0;
  for (std::size_t w = 0; w < writers.size(); ++w) {
    const Case& c = cases[w % cases.size()];
    SCOPED_TRACE(std::string(writers[w].name) + ", " + c.name);
    const std::string tag = std::to_string(w);
    const std::string file = docs + "/" + c.file + tag;
    if (c.present) std::ofstream(file) << "earlier";
    for (const auto& [link, points_to] : c.links)
      fs::create_symlink(points_to + tag, docs + "/" + link + tag);
    chained += c.links.size() - 1;
    Write(writers[w], docs + "/" + c.links.front().first + tag, false);
    for (const auto& [link, points_to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(docs + "/" + link + tag)) << link;
    }
    const std::string now = test::ReadFileBytes(file);
    EXPECT_TRUE(now.size() > 16 && now != "earlier") << now.size() << " bytes";
  }
  EXPECT_EQ(Names(docs + "/real").size(), writers.size()) << "no temporary file left";
  EXPECT_EQ(Names(docs + "/sub").size(), chained);

  fs::create_symlink("loop2", docs + "/loop1");
  fs::create_symlink("loop1", docs + "/loop2");
  const std::vector<std::string> before = Names(docs);
  try {
    Write(writers.front(), docs + "/loop1", false);
    ADD_FAILURE() << "written through a loop of links";
  } catch (const platform::EOSError& e) {
    // The error names the file asked for and why it cannot be written.
    EXPECT_EQ(e.ErrorCode(), ELOOP);
    EXPECT_NE(std::string(e.what()).find(docs + "/loop1"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Names(docs), before);
  EXPECT_TRUE(fs::is_symlink(docs + "/loop1"));
  EXPECT_TRUE(fs::is_symlink(docs + "/loop2"));
}

}  // namespace
}  // namespace rvx
