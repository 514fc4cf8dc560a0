// The Qt 6 Widgets desktop front end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "frontend.h"
#include "results.h"
#include "script.h"

// Creates the QApplication (unless one exists already: tests make their own)
// and the front end that shows the forms as windows. With a script, its
// actions are played at the message pumps, its queued answers close the
// dialogs, and the main window closes when it has run out, as headless. With
// an earlier run's results, its read and write curves are drawn in grey
// beneath the live ones.
std::unique_ptr<FrontEnd> MakeQtFrontEnd(int& argc, char** argv, std::unique_ptr<ScriptPlayer> script = nullptr,
                                         std::optional<RunResults> compare = std::nullopt);

// The same as the entry point of the front end's own library, spindlex-qt.so,
// which the program loads by this name when the desktop is used: it takes
// the script (nullptr: none) and copies compare (nullptr: none).
extern "C" FrontEnd* SpindlexQtFrontEnd(int* argc, char** argv, ScriptPlayer* script, const RunResults* compare);
