// The log of a completed run and the summary lines of the results window.
#include <algorithm>
#include <cmath>
#include <limits>

#include "../drive/rerode.h"
#include "../support/WinGen.h"
#include "../ui/ufg.h"
#include "../ui/zodu1.h"
#include "phases.h"

namespace {

struct SpeedStats {
  double maximum = 0.0;
  // The slowest zone: the first zone's speed is below this whatever the drive.
  double minimum = std::numeric_limits<double>::infinity();
  std::int64_t sum = 0;
  std::int32_t zones = 0;
};

// Logs one line per zone of the series and gathers its statistics. A zone
// that got no point (its time could not be measured) keeps its line, which
// says it has no figure, and is left out of the statistics.
SpeedStats LogZoneSpeeds(RunState& run, const TChartSeries& series) {
  SpeedStats stats;
  std::int32_t point = 0;
  for (std::int32_t q = 1; q <= run.ZoneCount; ++q) {
    // Zone q's point stands at X = (q - 1) x 32.
    if (point >= series.Count() || series.Points()[point].X != (q - 1) * 32.0) {
      run.LogFile.WriteLine("No figure.");
      continue;
    }
    const double v = series.YValue(point++);
    ++stats.zones;
    const std::int64_t rounded = RoundHalfEven(v);
    run.LogFile.WriteLine(std::to_string(rounded));
    stats.sum += rounded;
    if (v > stats.maximum) stats.maximum = v;
    if (v < stats.minimum) stats.minimum = v;
  }
  return stats;
}

long double Average(const SpeedStats& stats) {
  return stats.zones > 0 ? static_cast<long double>(stats.sum) / stats.zones : 0;
}

std::string SummaryText(const char* what, const SpeedStats& stats) {
  return std::string(what) + " speed - maximum " + FixedText(stats.maximum, 1) + "kps, minimum " +
         FixedText(stats.zones > 0 ? stats.minimum : 0.0, 1) + "kps, average " +
         FixedText(static_cast<double>(Average(stats)), 1) + "kps";
}

// Digits of a number's text from its first non-zero one on.
int SignificantDigits(const std::string& text) {
  int count = 0;
  bool started = false;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    started = started || c != '0';
    if (started) ++count;
  }
  return count;
}

}  // namespace

std::uint16_t AccessTimeDecimals(double ms) {
  if (!(ms < 1.0)) return 1;
  if (!(ms > 0.0)) return 3;
  int decimals = 2 - static_cast<int>(std::floor(std::log10(ms)));
  // Rounding can carry into a new first digit (0.09996 gives 0.1000).
  while (decimals > 1 && SignificantDigits(FixedText(ms, static_cast<std::uint16_t>(decimals))) > 3) --decimals;
  return static_cast<std::uint16_t>(decimals);
}

void WriteSummary(RunState& run) {
  if (!run.TransferOk || fg->CancelRequested) return;
  const DriveRow& drive = CurrentRow();
  run.LogFile.WriteLine(fm->Caption());
  run.LogFile.WriteLine("Drive: " + drive.DriveName);
  run.LogFile.WriteLine(AccessTimeLine(run.AccessTimeMs));
  run.LogFile.WriteLine(fg->Label5->Caption());
  run.LogFile.WriteLine(std::to_string(run.ZoneCount) + " zones to be tested (" +
                        std::to_string(drive.SectorSize * run.ZoneSectors / 1024) + "kb zones).");

  const SpeedStats read = LogZoneSpeeds(run, *fg->Series1);
  if (run.BurstKBps < read.maximum) run.BurstKBps = read.maximum;
  fg->Label3->SetCaption(SummaryText("Read", read));
  run.LogFile.WriteLine(BurstLine(run.BurstKBps));
  fg->Series3->Clear();
  fg->Chart3->BottomAxis().SetMaximum(BurstAxisMaximum(run.BurstKBps / 1024));
  fg->Series3->AddXY(run.BurstKBps / 1024, run.BurstKBps / 1024, "", clTeeColor);
  fg->Label3->SetVisible(true);
  run.LogFile.WriteLine("Average read speed: " + std::to_string(RoundHalfEven(Average(read))));

  if (run.Options.WriteSweep) {
    run.LogFile.WriteLine("");
    run.LogFile.WriteLine("Write speeds");
    const SpeedStats write = LogZoneSpeeds(run, *fg->Series4);
    fg->Label4->SetCaption(SummaryText("Write", write));
    run.LogFile.WriteLine("Average write speed: " + std::to_string(RoundHalfEven(Average(write))));
    fg->Label4->SetVisible(true);
  }
}

std::string AccessTimeLine(double ms) { return "Access time: " + FixedText(ms, AccessTimeDecimals(ms)) + "ms"; }

std::string BurstLine(double kbps) { return "Burst speed: " + IntText(RoundHalfEven(kbps)) + "kps"; }

double BurstAxisMaximum(double mbps) { return mbps > 80.0 ? 1.3 * mbps : 80.0; }

std::int64_t LogRoomBytes(const DriveRow& drive) {
  // Every line but the drive's name and the zones' takes well under 100
  // bytes; a zone line at most 22 (a 64-bit number and CR LF), two of them
  // per zone when the write sweep runs.
  constexpr std::int64_t kOtherLines = 1024;
  constexpr std::int64_t kZoneLine = 22;
  return kOtherLines + static_cast<std::int64_t>(drive.DriveName.size()) + 2 * kMaxTimedZones * kZoneLine;
}
