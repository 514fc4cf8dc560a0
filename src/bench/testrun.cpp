// One whole test run: set-up, access time and burst, the results window,
// the sweeps, the processor load, the summary and the teardown.
#include "testrun.h"

#include <cmath>

#include "../drive/rerode.h"
#include "../support/WinGen.h"
#include "../ui/spindlex.h"
#include "../ui/ufg.h"
#include "../ui/zodu1.h"
#include "phases.h"
#include "system.h"

namespace {

void ProcessMessages(int times) {
  for (int i = 0; i < times; ++i) Application->ProcessMessages();
}

// The access-time mark's format: what the log shows, three significant
// digits below 1 ms.
std::string AccessMarkFormat(double ms) {
  const std::uint16_t decimals = AccessTimeDecimals(ms);
  return decimals == 1 ? kAccessMarkFormat : "#,##0." + std::string(decimals, '0') + "ms";
}

// The median beside the mean where a few slow reads make the mean unlike
// most reads (the two differ by more than 20 %): " (median 0.0850ms)";
// else nothing.
std::string AccessMedianNote(const RunState& run) {
  const double median = SpreadOfAccessReads(run).MedianMs;
  if (!(std::fabs(median - run.AccessTimeMs) > 0.2 * run.AccessTimeMs)) return {};
  return " (median " + FormatFloat(AccessMarkFormat(median), median) + ")";
}

void PrepareResultsWindow(RunState& run) {
  fg->Hide();
  fg->Series2->Clear();
  fg->Series2->SetValueFormat(AccessMarkFormat(run.AccessTimeMs));
  fg->Series2->SetMarkNote(AccessMedianNote(run));
  fg->Series2->AddXY(run.AccessTimeMs, run.AccessTimeMs, "", clTeeColor);
  if (run.AccessTimeMs > 25.0) fg->Chart2->BottomAxis().SetMaximum(1.3 * run.AccessTimeMs);
  fg->Chart2->Repaint();
  fg->Series3->Clear();
  fg->Chart3->BottomAxis().SetMaximum(BurstAxisMaximum(run.BurstKBps / 1024));
  fg->Series3->AddXY(run.BurstKBps / 1024, run.BurstKBps / 1024, "", clTeeColor);
  fg->Chart3->Repaint();
  fg->Series1->Clear();
  fg->Series4->Clear();
  TChartAxis& position = fg->Chart1->BottomAxis();
  position.SetAutomatic(false);
  position.SetMinimum(0);
  position.SetMaximum((run.ZoneCount - 1) * 32.0);
  fg->Button1->SetCaption("Cancel");
  fg->Label3->SetCaption("");
  fg->Label4->SetCaption("");
  fg->Label5->SetCaption("");
}

bool WriteSweepGoesOn(const RunState& run) { return run.Options.WriteSweep && run.TransferOk && !fg->CancelRequested; }

void Measure(Tfm& form, RunState& run, RunProgress& progress) {
  form.Label3->SetCaption("Testing random access speed.");
  form.Label3->SetVisible(true);
  ProcessMessages(4);
  MeasureAccessTime(run);
  progress.AccessMeasured = run.TransferOk;
  if (run.TransferOk) {
    form.Label3->SetCaption("Testing read burst speed.");
    form.Label3->SetVisible(true);
    ProcessMessages(1);
    MeasureBurst(run);
    progress.BurstMeasured = run.TransferOk;
  }
  if (!run.TransferOk) return;
  ReadSectors(run.LastSector, 1, 0);  // its outcome does not count
  Sleep(500);

  PrepareResultsWindow(run);
  progress.Swept = true;
  HandOverRunStart(RunDriveRecord(run));
  fg->Show();
  ProcessMessages(1);
  form.Hide();
  ProcessMessages(1);
  Sleep(500);

  SweepZones(run, true, fg->Series1);
  fg->Chart1->Repaint();
  if (WriteSweepGoesOn(run)) SweepZones(run, false, fg->Series4);
  fg->Chart1->Repaint();
  if (run.TransferOk && !fg->CancelRequested) MeasureCpuLoad(run);
  if (run.TransferOk && !fg->CancelRequested) WriteSummary(run);
}

// What every run that opened its log does last, whatever happened.
void Teardown(Tfm& form) {
  form.Label3->SetVisible(false);
  ReturnWindow = &form;
  fg->Button1->SetCaption("&Ok");
}

void Release(RunState& run) {
  run.LogFile.Close();
  StopIdleThread();
  EndTransfers();
}

// Every run hands its results to the platform, whatever its end, before
// the program says how it ended.
void HandOver(const RunState& run, const RunProgress& progress, RunEnd end, const std::string& message) {
  HandOverRunResults(CollectRunResults(run, progress, end, message));
}

constexpr const char* kHalted = "Read or write error, test halted.";

// Why the run stopped at a transfer: the one that failed and, where the
// platform says more (the guard refused a write, and what it found), that.
struct TransferFailure {
  std::string transfer;  // "Writing 64 sectors at sector 0 failed."
  std::string notes;     // the platform's, one line; empty where it says nothing
  std::string Detail() const { return notes.empty() ? transfer : transfer + "\n" + notes; }
};

TransferFailure WhyHalted() {
  const FailedTransfer& f = Drives.LastFailure;
  TransferFailure why;
  why.transfer = std::string(f.Write ? "Writing " : "Reading ") + IntText(f.Count) +
                 (f.Count == 1 ? " sector" : " sectors") + " at sector " + std::to_string(f.Start) + " failed.";
  why.notes = DriveNotes(CurrentRow());
  return why;
}

// The run stopped at a transfer: the log's last line, and where the platform
// says why, the reason on a line of its own after it.
void LogHalted(RunState& run, const TransferFailure& why) {
  run.LogFile.WriteLine("Read/write error.");
  if (!why.notes.empty()) run.LogFile.WriteLine(why.notes);
}

// The results file's message: the window's, and why, on one line.
std::string HaltedMessage(const TransferFailure& why) {
  return std::string(kHalted) + " " + why.transfer + (why.notes.empty() ? "" : " " + why.notes);
}

[[noreturn]] void Halted(const TransferFailure& why) {
  MessageDlg(kHalted, why.Detail(), mtError, mbOK, 0);
  win32::Halt(kExitRunFailed);
}

}  // namespace

std::int32_t ClampMaxTransfer(std::int32_t bytes) {
  if (bytes == -1) bytes = 65536;
  if (bytes > 65536) bytes = 65536;
  if (bytes < 32768) bytes = 32768;
  return bytes;
}

void RunTest(Tfm& form) {
  RunState run;
  RunProgress progress;
  const DriveRow& drive = CurrentRow();
  run.Options = OptionsAtRunTest(form, drive);
  run.LastSector = drive.TotalSectors - 1;
  run.MaxTransfer = 65536;
  AttachBuffer(Bench.TransferBuffer, kTransferBufferBytes);
  if (Drives.DriverMode) {
    run.DeviceFlags = QueryDeviceFlags();
    run.MaxTransfer = ClampMaxTransfer(QueryMaxTransfer());
    if (run.DeviceFlags & 4) {
      HandOver(run, progress, RunEnd::Failed, "Device not supported (1).");
      MessageDlg(
          "Device not supported (1).",
          "The port driver says it cannot test this drive (its device flags are " + LongHex(run.DeviceFlags) + ").",
          mtError, mbOK, 0);
      win32::Halt(kExitRunFailed);
    }
  }
  if (run.Options.SizeCheck && drive.TotalSectors > 2000000) ProbeDriveSize(run);
  run.BlockSectors = 32768 / drive.SectorSize;
  // The log's room is set aside now: a full disk stops the run here, before
  // the first transfer, rather than after the write sweep.
  if (!run.LogFile.Rewrite("spindlex.log", LogRoomBytes(drive))) {
    HandOver(run, progress, RunEnd::Failed, "Error opening spindlex.log");
    MessageDlg("Error opening spindlex.log", run.LogFile.Failure(), mtError, mbOK, 0);
    EndTransfers();
    win32::Halt(kExitRunFailed);
  }
  RunStarting(Drives.DriverMode ? Drives.DriverHandle : Drives.CurrentDevice,
              Drives.DriverMode ? Drives.CurrentDevice : -1);
  fg->CancelRequested = false;
  PlanZones(run, run.Options.WriteSweep);

  TransferFailure why;
  try {
    Measure(form, run, progress);
    Teardown(form);
    if (!run.TransferOk) {
      why = WhyHalted();
      LogHalted(run, why);
    }
  } catch (const EInOutError& error) {
    // The log cannot take another line: end the run cleanly and say why;
    // the program goes on, and ends with the status of a failed run.
    Teardown(form);
    Release(run);
    const std::string message = "Error writing " + std::string(error.what()) + ".";
    if (run.TransferOk) {
      HandOver(run, progress, RunEnd::Failed, message);
      MessageDlg(message, mtError, mbOK, 0);
      form.RunFailed = true;
      return;
    }
    if (why.transfer.empty()) why = WhyHalted();
    HandOver(run, progress, RunEnd::Failed, HaltedMessage(why));
    MessageDlg(message, mtError, mbOK, 0);
    Halted(why);
  }
  Release(run);
  if (!run.TransferOk) {
    HandOver(run, progress, RunEnd::Failed, HaltedMessage(why));
    Halted(why);
  }
  if (fg->CancelRequested) {
    HandOver(run, progress, RunEnd::Cancelled, "User cancel.");
  } else {
    HandOver(run, progress, RunEnd::Completed, "");
  }
}
