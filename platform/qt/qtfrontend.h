// The Qt 6 Widgets desktop front end.
#pragma once

#include <functional>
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

// Test hook: every message dialog or box, once shown, asks this for its answer (mrYes,
// mrNo, mrOk) and that button is pressed; an answer it has no button for closes it. An
// empty function leaves the dialog to the user. The environment variable
// SPINDLEX_QT_AUTOANSWER=Yes|No|OK does the same for whole-program runs.
void SetDialogAutoAnswer(std::function<int(const std::string& text)> answer);

// Test hook: "Save results..." asks this for the picture's path instead of
// showing the file dialog (it gets the name the dialog would offer); an
// empty answer cancels. An empty function shows the dialog.
void SetSavePathAnswer(std::function<std::string(const std::string& suggested)> answer);
