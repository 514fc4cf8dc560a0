// The results of a run as the platform takes them: what was measured, zone
// by zone with the log's figures, and how the run ended.
#include "../drive/rerode.h"
#include "../ui/ufg.h"
#include "../ui/zodu1.h"
#include "phases.h"

namespace {

// Zone q's figure on a line: the point at X = (q - 1) x 32, rounded as the
// log writes it. cursor walks the points, which stand in ascending X.
std::optional<std::int64_t> ZoneFigure(const TChartSeries& series, std::int32_t q, int* cursor) {
  const auto& points = series.Points();
  const double x = (q - 1) * 32.0;
  while (*cursor < series.Count() && points[*cursor].X < x) ++*cursor;
  if (*cursor >= series.Count() || points[*cursor].X != x) return std::nullopt;
  return RoundHalfEven(points[(*cursor)++].Y);
}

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

RunResults RunDriveRecord() {
  const DriveRow& drive = CurrentRow();
  RunResults r;
  r.DeviceName = drive.DriveName;
  r.Device = Drives.DriverMode ? Drives.DriverHandle : Drives.CurrentDevice;
  r.Unit = Drives.DriverMode ? Drives.CurrentDevice : -1;
  r.SectorSize = drive.SectorSize;
  r.Sectors = drive.TotalSectors;
  r.WriteTest = fm->cbwrite->Checked() && WriteTestOffered(drive);
  r.SizeCheck = fm->cbSizeCheck->Checked();
  return r;
}

RunResults CollectRunResults(const RunState& run, const RunProgress& progress, RunEnd end, const std::string& message) {
  const DriveRow& drive = CurrentRow();
  RunResults r = RunDriveRecord();
  if (progress.AccessMeasured) {
    r.AccessTimeMs = run.AccessTimeMs;
    r.Access = SpreadOfAccessReads(run);
  }
  if (progress.BurstMeasured) r.BurstKBps = run.BurstKBps;
  r.CpuPercent = run.CpuPercent;
  int readAt = 0, writeAt = 0;
  for (std::int32_t q = 1; q <= progress.PlannedZones; ++q) {
    ZoneResult zone;
    zone.Index = q;
    zone.FirstSector = (q - 1) * run.ZoneSectors;
    zone.Position = PositionLabel(run, q, drive.SectorSize);
    // Before the results window is prepared its lines hold an earlier run's.
    if (progress.Swept) {
      zone.Read = ZoneFigure(*fg->Series1, q, &readAt);
      zone.Write = ZoneFigure(*fg->Series4, q, &writeAt);
    }
    r.Zones.push_back(std::move(zone));
  }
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
