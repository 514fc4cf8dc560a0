// What the desktop adds to a window of charts, beside the components the
// program made: the progress of the line being drawn, the earlier run's
// curves beneath the lines with the notes on them, and the actions on the
// results of the run the window shows.
#pragma once

#include <QLabel>
#include <cstdint>
#include <memory>
#include <optional>

#include "qthistory.h"
#include "qtresults.h"
#include "qtresultsactions.h"
#include "qtwindows.h"
#include "results.h"

class ResultsWindow {
 public:
  // compare: the earlier run the user named, drawn beneath the lines
  // instead of the drive's history (nullopt: none).
  ResultsWindow(const TForm& form, const FormWindows& windows, const std::optional<RunResults>& compare,
                Dialogs& dialogs);

  // A sweep measured zone `index` (from 1) of the run's zones.
  void ZoneMeasured(const RunResults& run, bool write, std::int32_t index);
  // One of its series was emptied: a run starts drawing.
  void SeriesCleared(const TChartSeries& series);
  // The window comes up for a run: whether the earlier run's curves need a
  // word.
  void Showing();
  // The run has moved on from the line being drawn (a new caption on the
  // window, or the window hidden): the progress goes.
  void MovedOn();
  // A run's results were handed over.
  void RunEnded(const RunResults& results);

  // The latest results when they are those of the run the window shows;
  // nullptr before a run has ended, and while one is drawn.
  const RunResults* ShownResults() const;

 private:
  std::optional<RunResults> compare_;
  HistoryNote history_;            // the drive's earlier run
  DesktopLines* lines_ = nullptr;  // owned by the window, as the note
  QLabel* compareNote_ = nullptr;
  std::unique_ptr<SweepProgress> progress_;
  std::uint64_t clearedAt_ = 0;  // results handed over when a line was last emptied
  ResultsActions actions_;
};
