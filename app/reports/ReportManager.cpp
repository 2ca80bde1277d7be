/*
 * Names, writes, shows, prints and deletes a run's PDF report, its raw-data CSV files and a
 * trial's summary files. The CSV and spreadsheet outputs run inside Guarded, which logs each
 * failure and collects its message in a per-command list. ShowFailures turns that list into a
 * single box through FailuresText. PDF reports are not guarded, so their exceptions reach the
 * caller. File names are looked up from ReportCatalog on every call and are never cached.
 */
#include "app/reports/ReportManager.h"

#include <exception>
#include <string>
#include <vector>

#include "app/reports/QR_Run.h"
#include "app/reports/QR_SeaTrial.h"
#include "app/reports/RawDataCSVCreator.h"
#include "app/reports/ReportFileNames.h"
#include "app/reports/TrialSummaryCSVCreator.h"
#include "app/reports/TrialSummaryXLSCreator.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"

namespace rvx {

// The constructor only stores the references; it calls nothing and checks nothing.
TReportManager::TReportManager(const DisplaySettings& aConfigurationManager,
                               ReportCatalog& aDMSystem, ErrorLog& aErrorLog,
                               MessageBox& aMessageBox, Shell& aShell, Printer& aPrinter)
    : FConfigurationManager(aConfigurationManager),
      FDMSystem(aDMSystem),
      FErrorLog(aErrorLog),
      FMessageBox(aMessageBox),
      FShell(aShell),
      FPrinter(aPrinter) {}

namespace {

// The failures of one command as the text of one box.
std::string FailuresText(const std::vector<std::string>& failures) {
  // One failure gives its message alone. Two give "2 files could not be written:" followed by each
  // message on its own line. None gives an empty string.
  std::string text;
  if (failures.size() > 1) text = std::to_string(failures.size()) + " files could not be written:";
  for (const std::string& failure : failures)
    text += (text.empty() ? "" : "\n") + failure;
  return text;
}

// False for a missing file and for an empty one, as a report that a full
// disk stopped left before reports were written whole.
bool HoldsSomething(const std::string& path) {
  // The existence test comes first, so a missing file returns false without opening anything. An
  // existing file is opened only to read its size.
  platform::FileSystem& fs = platform::DefaultFileSystem();
  if (!fs.FileExists(path)) return false;
  try {
    return fs.OpenFile(path, platform::FileAccess::kRead, platform::FileShare::kDenyNone)->Size() >
           0;
  } catch (const platform::EOSError&) {
    // Written again: if that fails too, its error tells the user why.
    return false;
  }
}

}  // namespace

// Only exceptions derived from std::exception are caught. Any other exception leaves the command
// before ShowFailures, so the failures collected earlier are never shown.
template <class Output>
void TReportManager::Guarded(const char* function, std::vector<std::string>& failures,
                             Output&& output) {
  try {
    output();
  } catch (const std::exception& e) {
    // Logged now, shown with the command's other failures: a failed output
    // must not pass for a written one, nor bury the user in boxes.
    FErrorLog.newError(kUnitName, function, e.what(), ErrorLog::kLog);
    failures.push_back(e.what());
  }
}

// The result tells the caller whether every guarded output was written.
bool TReportManager::ShowFailures(const std::vector<std::string>& failures) {
  if (failures.empty()) return true;
  FMessageBox.ShowError(FailuresText(failures));
  return false;
}

void TReportManager::OpenWritten(const std::string& file_name) {
  // When the shell cannot show the file, an information box names where it was written; the file
  // itself is kept.
  if (FShell.Open(file_name)) return;
  FMessageBox.ShowInformation("The report was written to " + FileNameText(file_name) +
                              "\nIt could not be shown.");
}

TReportRunEntry TReportManager::RunEntry(const RunData& aRun) const {
  return {aRun.RunId(), FConfigurationManager.VesselName(), FConfigurationManager.TrialName(),
          aRun.RunName()};
}

// The base is chosen against every run in the catalog, so one run's file name can depend on the
// names of other runs.
std::string TReportManager::RunPdfFileName(const TReportRunEntry& aRun) {
  const std::string folder = FDMSystem.getReportPath();
  return rvx::RunPdfFileName(folder, RunFileBase(aRun, FDMSystem.AllRuns()));
}

std::string TReportManager::RawDataCsvFileName(const TReportRunEntry& aRun, bool filtered,
                                               int aShaftId) {
  const std::string folder = FDMSystem.getReportPath();
  return rvx::RawDataCsvFileName(folder, RunFileBase(aRun, FDMSystem.AllRuns()), filtered,
                                 aShaftId);
}

std::string TReportManager::TrialSummaryFileName(const std::string& extension) {
  return TrialSummaryFileName({FConfigurationManager.TrialId(), FConfigurationManager.VesselName(),
                               FConfigurationManager.TrialName()},
                              extension);
}

std::string TReportManager::TrialSummaryFileName(const TReportTrialEntry& aTrial,
                                                 const std::string& extension) {
  const std::string folder = FDMSystem.getReportPath();
  return rvx::TrialSummaryFileName(folder, TrialFileBase(aTrial, FDMSystem.AllTrials()), extension);
}

// The PDF is written first. If WritePdf throws, the report is neither opened nor printed. Printing
// renders the same report object onto the printer's device rather than the file.
void TReportManager::GenerateRunPdfFile(RunData& aRun, bool aOpenReport, bool aPrint) {
  const TQR_Run report(FConfigurationManager, aRun);
  const std::string file_name = RunPdfFileName(RunEntry(aRun));
  report.WritePdf(file_name);
  if (aOpenReport) OpenWritten(file_name);
  if (aPrint)
    FPrinter.Print(TQR_Run::kReportTitle,
                   [&report](QPagedPaintDevice& device) { report.Render(device); });
}

void TReportManager::OpenRunPdf(RunData& aRun) {
  const std::string file_name = RunPdfFileName(RunEntry(aRun));
  // An existing, non-empty file is shown as last written and is not rebuilt from the current data.
  if (HoldsSomething(file_name))
    OpenWritten(file_name);
  else
    GenerateRunPdfFile(aRun, true, false);
}

void TReportManager::PrintRunPdf(RunData& aRun) {
  GenerateRunPdfFile(aRun, false, true);
}

bool TReportManager::GenerateRunRawDataCsvFiles(RunData& aRun) {
  const TReportRunEntry entry = RunEntry(aRun);
  std::vector<std::string> failures;
  // Every shaft adds to one failures list, so the whole run ends in at most one box.
  for (std::size_t i = 0; i < aRun.ShaftCount(); ++i)
    RawDataCsvFiles(entry, aRun.ShaftId(i), aRun.ShaftDataSet(i), failures);
  return ShowFailures(failures);
}

bool TReportManager::GenerateRawDataCsvFiles(const TReportRunEntry& aRun, int aShaftId,
                                             TShaftDataSet& aShaftDataSet) {
  std::vector<std::string> failures;
  RawDataCsvFiles(aRun, aShaftId, aShaftDataSet, failures);
  return ShowFailures(failures);
}

void TReportManager::RawDataCsvFiles(const TReportRunEntry& aRun, int aShaftId,
                                     TShaftDataSet& aShaftDataSet,
                                     std::vector<std::string>& failures) {
  // One creator serves both files. The filtered file is still attempted when the unfiltered one
  // failed, because each has its own guard.
  TRawDataCSVCreator creator(FConfigurationManager);
  Guarded("GenerateRawDataCsvFiles - No filter", failures, [&] {
    creator.GenerateRawValues(aShaftId, aShaftDataSet, aRun.RunName,
                              RawDataCsvFileName(aRun, false, aShaftId));
  });
  Guarded("GenerateRawDataCsvFiles - Filtered", failures, [&] {
    creator.GenerateFilteredValues(aShaftId, aShaftDataSet, aRun.RunName,
                                   RawDataCsvFileName(aRun, true, aShaftId));
  });
}

void TReportManager::GenerateTrialSummary(const std::vector<RunData*>& runDataSets,
                                          bool aCreateCSVFile, bool aCreateXLSFile,
                                          bool aCreatePDFFile, bool aPrint) {
  // Twin-shaft layout is decided once, so the CSV file and the spreadsheet use the same columns.
  const bool twin = IsTwinShaftSummary(runDataSets);
  std::vector<std::string> failures;
  if (aCreateCSVFile)
    Guarded("GenerateTrialSummaryCsvFile", failures, [&] {
      TTRialSummaryCSVCreator(FConfigurationManager)
          .Generate(runDataSets, twin, TrialSummaryFileName(".csv"));
    });
  if (aCreateXLSFile)
    Guarded("GenerateTrialSummaryXlsFile", failures, [&] {
      TTRialSummaryXLSCreator(FConfigurationManager)
          .Generate(runDataSets, twin, TrialSummaryFileName(".xlsx"));
    });
  if (aCreatePDFFile || aPrint) {
    try {
      const TQR_SeaTrial report(FConfigurationManager, runDataSets);
      const std::string file_name = TrialSummaryFileName(".pdf");
      report.WritePdf(file_name);
      if (aCreatePDFFile) OpenWritten(file_name);
      if (aPrint)
        FPrinter.Print(TQR_SeaTrial::kReportTitle,
                       [&report](QPagedPaintDevice& device) { report.Render(device); });
    } catch (const std::exception& e) {
      // With no earlier failures, the original exception passes on unchanged. Otherwise one
      // combined message replaces it. Either way the throw skips ShowFailures below.
      if (failures.empty()) throw;
      // The caller's box tells this failure; it tells the earlier ones too.
      failures.push_back(e.what());
      throw platform::Exception(FailuresText(failures));
    }
  }
  // The result is ignored here; the box is the only report of these failures.
  ShowFailures(failures);
}

void TReportManager::DeleteRunPdf(const TReportRunEntry& aRun, bool confirmDelete) {
  const std::string folder = FDMSystem.getReportPath();
  const std::string plain = RunReportBase(aRun);
  std::vector<std::string> names;
  // The plain name is this run's only when no run of lower ID shares it.
  if (RunFileBase(aRun, FDMSystem.AllRuns()) == plain)
    names.push_back(rvx::RunPdfFileName(folder, plain));
  // The name with the ID suffix is always a candidate, whether or not the plain name is this
  // run's.
  names.push_back(rvx::RunPdfFileName(folder, plain + IdSuffix(aRun.RunId)));
  platform::FileSystem& fs = platform::DefaultFileSystem();
  // Names of missing files are dropped first, so when none exists the user is not asked.
  std::erase_if(names, [&](const std::string& name) { return !fs.FileExists(name); });
  if (names.empty()) return;
  if (confirmDelete &&
      !FMessageBox.Confirm("Delete the report file for '" + aRun.RunName + "' too?"))
    return;
  for (const std::string& name : names) {
    try {
      // Only platform::Exception is swallowed; any other error still leaves the loop.
      fs.DeleteFile(name);
    } catch (const platform::Exception&) {
      // A file that cannot be deleted is left; the run goes all the same.
    }
  }
}

void TReportManager::DeleteTrialSummaryFiles(const TReportTrialEntry& aTrial,
                                             const std::vector<TReportRunEntry>& aTrialRuns,
                                             bool confirmDelete) {
  if (confirmDelete &&
      !FMessageBox.Confirm("Delete all reports for '" + aTrial.TrialName + "' too?"))
    return;
  platform::FileSystem& fs = platform::DefaultFileSystem();
  // The names are built from aTrial, which need not be the current trial.
  for (const char* extension : {".csv", ".xlsx", ".pdf"}) {
    const std::string name = TrialSummaryFileName(aTrial, extension);
    try {
      if (fs.FileExists(name)) fs.DeleteFile(name);
    } catch (const platform::Exception&) {
      // A file that cannot be deleted is left; the trial goes all the same.
    }
  }
  // The single question above covers the run PDFs too, so each is deleted with confirmDelete
  // false.
  for (const TReportRunEntry& run : aTrialRuns)
    DeleteRunPdf(run, false);
}

}  // namespace rvx
