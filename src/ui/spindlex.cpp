/*
 * Runs drive discovery, then either reports why no drive opened and returns kExitNoDrive, or
 * creates both forms, shows fm and runs the message loop; ResetProgramState clears the globals,
 * drive table and bench state.
 */
#include "spindlex.h"

#include "../bench/runstate.h"
#include "../drive/rerode.h"
#include "frontend.h"
#include "ufg.h"
#include "vcl.h"
#include "windows.h"
#include "zodu1.h"

int SpindlexMain() {
  if (!DiscoverDrives(true, "0A")) {
    // The box says only that nothing opened; what discovery learned says why.
    std::string why;
    // Notes are joined one per line, with no leading newline.
    for (const std::string& note : Drives.DiscoveryNotes) why += (why.empty() ? "" : "\n") + note;
    if (why.empty()) why = "No drive could be opened.";
    MessageBoxDetailA(0, "Error opening RERODE.VXD.", why.c_str(), "ZIZADU", MB_OK);
    return kExitNoDrive;
  }
  Application->Initialize();
  Application->SetTitle("Spindlex");
  Application->CreateForm(fm);
  Application->CreateForm(fg);
  fm->Show();
  Application->Run();
  // Read after the loop ends, so a failed run still decides the exit status.
  return fm->RunFailed ? kExitRunFailed : 0;
}

void ResetProgramState() {
  ResetApplication();
  fm = nullptr;
  fg = nullptr;
  ReturnWindow = nullptr;
  Drives = DriveTable{};
  ResetBench();
}
