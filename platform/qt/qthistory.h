// The drive's earlier run beside the live one: its curves in grey beneath
// the live lines (where no SPINDLEX_COMPARE file is drawn instead) and,
// once a run has completed, a note beside the chart that says by how much
// each figure moved since ("read average -12.3 % since 2026-11-02").
#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qtchart.h"
#include "results.h"
#include "tee.h"

class HistoryNote {
 public:
  // The window's charts with their widgets; compare: the file the user
  // named, which is drawn instead of the history and compared with.
  HistoryNote(QWidget* window, std::vector<std::pair<const TChart*, ChartWidget*>> charts,
              const std::optional<RunResults>& compare);
  // A run starts: the earlier run of its drive goes beneath its lines and
  // the line of the run before goes.
  void RunStarting();
  // A run's results were handed over: a completed run's movements.
  void RunEnded(const RunResults& results);

 private:
  void Place();
  QWidget* window_;
  QLabel* label_;
  std::vector<std::pair<const TChart*, ChartWidget*>> charts_;
  std::optional<RunResults> compare_;
  std::optional<RunResults> earlier_;  // what the live lines are shown against
};

// "read average -12.3 %", "burst +0.5 %", "access time -1.2 %", "since
// 2026-11-02": each figure both runs have and how far it moved from the
// earlier run, then its date; empty when they share none.
std::vector<std::string> MovementClauses(const RunResults& now, const RunResults& earlier);
// The same as one sentence: "read average -12.3 %, burst +0.5 % since
// 2026-11-02".
std::string MovementText(const RunResults& now, const RunResults& earlier);
