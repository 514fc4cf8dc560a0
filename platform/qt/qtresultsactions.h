// The results window's actions: "Save results..." (the window as a PNG
// picture with the summary lines beneath it, and the results file beside
// it) and "Copy" (the summary lines), by their shortcuts or the window's
// context menu, for the run the window shows once it has ended.
#pragma once

#include <QAction>
#include <QPoint>
#include <functional>

#include "qtcontrols.h"
#include "qtdialogs.h"
#include "results.h"

class ResultsActions {
 public:
  // shown: the results of the run the window shows; nullptr while there
  // are none to save. The questions and errors of a save go to dialogs.
  ResultsActions(FormWindow* window, std::function<const RunResults*()> shown, Dialogs& dialogs);

 private:
  // Asks where (offering spindlex-YYYYMMDD-HHMMSS.png in the working
  // folder), asks before replacing either file, says why a save failed.
  void Save();
  void Copy();
  // The menu at the pointer, what cannot be done now greyed.
  void ShowMenu(QPoint at);

  FormWindow* window_;
  std::function<const RunResults*()> shown_;
  Dialogs& dialogs_;
  QAction* save_;  // owned by the window
  QAction* copy_;
};
