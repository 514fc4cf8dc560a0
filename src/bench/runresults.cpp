// The results of a run as the platform takes them: what was measured, zone
// by zone with the log's figures, and how the run ended.
#include "../drive/rerode.h"
#include "../ui/ufg.h"
#include "../ui/zodu1.h"
#include "phases.h"

namespace {

// The mean of the zones' figures, as the summary takes it; none without any.
std::optional<double> Average(const std::vector<ZoneResult>& zones, bool read) {
  long double sum = 0;
  std::int64_t count = 0;
  for (const ZoneResult& z : zones) {
    if (const auto& figure = read ? z.Read : z.Write) {
      sum += *figure;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return static_cast<double>(sum / count);
}

}  // namespace

RunOptions OptionsAtRunTest(const Tfm& form, const DriveRow& drive) {
  RunOptions options;
  options.WriteSweep = form.cbwrite->Checked() && WriteTestOffered(drive);
  options.SizeCheck = form.cbSizeCheck->Checked();
  return options;
}

RunResults RunDriveRecord(const RunState& run) {
  const DriveRow& drive = CurrentRow();
  RunResults r;
  r.DeviceName = drive.DriveName;
  r.Device = Drives.DriverMode ? Drives.DriverHandle : Drives.CurrentDevice;
  r.Unit = Drives.DriverMode ? Drives.CurrentDevice : -1;
  r.SectorSize = drive.SectorSize;
  r.Sectors = drive.TotalSectors;
  r.WriteTest = run.Options.WriteSweep;
  r.SizeCheck = run.Options.SizeCheck;
  r.Zones = run.Zones;
  return r;
}

RunResults CollectRunResults(const RunState& run, const RunProgress& progress, RunEnd end, const std::string& message) {
  RunResults r = RunDriveRecord(run);
  if (progress.AccessMeasured) {
    r.AccessTimeMs = run.AccessTimeMs;
    r.Access = SpreadOfAccessReads(run);
  }
  if (progress.BurstMeasured) r.BurstKBps = run.BurstKBps;
  r.CpuPercent = run.CpuPercent;
  r.ReadAverage = Average(r.Zones, true);
  r.WriteAverage = Average(r.Zones, false);
  r.End = end;
  r.Message = message;
  // Every figure the window shows, as the log words it: the bars' access
  // time and burst speed, then the summary lines.
  if (progress.Swept) {
    r.Summary.push_back(AccessTimeLine(run.AccessTimeMs));
    r.Summary.push_back(BurstLine(run.BurstKBps));
    for (TLabel* label : {fg->Label3, fg->Label4, fg->Label5}) {
      if (!label->Caption().empty()) r.Summary.push_back(label->Caption());
    }
  }
  return r;
}
