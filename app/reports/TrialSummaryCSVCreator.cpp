/*
 * Writes the trial summary CSV file: one header line, then one line per run in list order. The
 * Power, Speed and Torque columns are repeated with "P." and "S." prefixes when any run has two
 * shafts. Each shaft's values are filtered averages scaled to display units by SummaryShaftTexts.
 * The lines are written through WriteWholeFile, so the file is written whole.
 */
#include "app/reports/TrialSummaryCSVCreator.h"

#include "app/reports/CsvText.h"
#include "app/reports/WholeFile.h"
#include "platform/core/TextConvert.h"

namespace rvx {

TSummaryShaftTexts SummaryShaftTexts(TShaftDataSet& shaft, const DisplaySettings& settings) {
  using platform::FloatToStrF;
  using platform::TFloatFormat;
  // Each value is the filtered average times the display factor. Power and torque are shown with
  // no decimals and speed with one.
  const double power =
      shaft.PowerData().StatisticalShaftData().FilteredAverageValue() * settings.PowerFactor();
  const double speed =
      shaft.SpeedData().StatisticalShaftData().FilteredAverageValue() * settings.SpeedFactor();
  const double torque =
      shaft.TorqueData().StatisticalShaftData().FilteredAverageValue() * settings.TorqueFactor();
  return {FloatToStrF(power, TFloatFormat::ffFixed, 6, 0),
          FloatToStrF(speed, TFloatFormat::ffFixed, 4, 1),
          FloatToStrF(torque, TFloatFormat::ffFixed, 6, 0)};
}

// A single two-shaft run anywhere in the list makes the whole summary twin-shaft.
bool IsTwinShaftSummary(const std::vector<RunData*>& runDataSets) {
  for (const RunData* run : runDataSets)
    if (run->ShaftCount() == 2) return true;
  return false;
}

TTRialSummaryCSVCreator::TTRialSummaryCSVCreator(const DisplaySettings& aConfigurationManager)
    : FConfigurationManager(aConfigurationManager) {}

void TTRialSummaryCSVCreator::Generate(const std::vector<RunData*>& runDataSets, bool isTwinShafts,
                                       const std::string& aFilename) {
  WriteWholeFile(aFilename, [&](platform::File& file, const std::string&) {
    TCsvFileWriter out(file);
    WriteLines(out, FConfigurationManager, runDataSets, isTwinShafts);
    out.Finish();
  });
}

void TTRialSummaryCSVCreator::WriteLines(TCsvFileWriter& out, const DisplaySettings& cm,
                                         const std::vector<RunData*>& runDataSets,
                                         bool isTwinShafts) {
  // WriteHeader
  std::string head = "Date,Time,Run Name,Duration,";
  // A twin-shaft summary repeats the three columns, first with "P." and then with "S.".
  for (const char* prefix :
       isTwinShafts ? std::vector<const char*>{"P.", "S."} : std::vector<const char*>{""}) {
    const std::string p = prefix;
    head += CsvField(p + "Power(" + cm.PowerUnit() + ")") + ",";
    head += CsvField(p + "Speed(" + cm.SpeedUnit() + ")") + ",";
    head += CsvField(p + "Torque(" + cm.TorqueUnit() + ")") + ",";
  }
  out.Line(head);
  // WriteRunLine
  for (RunData* run : runDataSets) {
    std::string line = run->RunStartDate() + "," + run->RunStartTime() + "," +
                       QuotedCsvField(run->RunName()) + "," + run->RunDurationText();
    // WriteShaftValues
    auto shaft_values = [&](std::size_t shaft) {
      // A shaft index past the run's shaft count fills three empty fields.
      if (shaft >= run->ShaftCount()) {
        line += ",,,";
        return;
      }
      const TSummaryShaftTexts t = SummaryShaftTexts(run->ShaftDataSet(shaft), cm);
      line += "," + t.Power + "," + t.Speed + "," + t.Torque;
    };
    shaft_values(0);
    // In a twin-shaft summary, the second shaft's values are written only for runs with at least
    // two shafts.
    if (isTwinShafts && run->ShaftCount() >= 2) shaft_values(1);
    out.Line(line);
  }
}

}  // namespace rvx
