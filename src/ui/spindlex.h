// The program's entry: discovery, then the two windows and the message loop.
#pragma once

// How the process ends, beside 0 (the main window was closed after runs
// that all ended well) and what the platform gives a bad setting (2) and a
// stop signal (128 + its number).
constexpr int kExitRunFailed = 1;  // a test run ended in an error
constexpr int kExitNoDrive = 3;    // no drive could be opened at start

// Returns the process's exit status.
int SpindlexMain();

// Puts the program's own state back as a process starts with it: no
// windows (the application's forms go, and fm, fg and ReturnWindow with
// them), an empty drive table, the bench module's buffer and read times
// empty. For tests and harnesses that start the program many times in one
// process; the front end goes first (SetFrontEnd(nullptr)), and the Machine
// and the drive module's start step are theirs to set after.
void ResetProgramState();
