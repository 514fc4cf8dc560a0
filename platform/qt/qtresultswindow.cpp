/*
 * Attaches the desktop's extras to one form's charts window: the earlier run's curves as
 * underlays, a note under the summary lines, sweep progress, the history note and the Save and
 * Copy actions. The program's events arrive through ZoneMeasured, SeriesCleared, Showing, MovedOn
 * and RunEnded. ShownResults compares the hand-over count with the count recorded when a series
 * was last emptied, so the actions see results only once a run has been handed over after the
 * window began drawing.
 */
#include "qtresultswindow.h"

#include <algorithm>
#include <limits>

namespace {

// The lowest label of the form above its buttons: its summary lines end
// there, and the lines of the desktop's own go beneath.
QWidget* LowestSummaryLine(const TForm& form, const FormWindows& windows) {
  // Starts at the largest int, so on a form without buttons every label counts.
  int buttonTop = std::numeric_limits<int>::max();
  for (const auto& component : form.Components()) {
    if (auto* button = dynamic_cast<TButton*>(component.get())) buttonTop = std::min(buttonTop, button->Top());
  }
  const TLabel* lowest = nullptr;
  for (const auto& component : form.Components()) {
    auto* label = dynamic_cast<TLabel*>(component.get());
    // Only labels whose bottom edge is at or above the topmost button count; of those the one with
    // the greatest Top wins, and on a tie the first in component order stays.
    if (label && label->Top() + label->Height() <= buttonTop && (!lowest || label->Top() > lowest->Top())) {
      lowest = label;
    }
  }
  return windows.WidgetOf(lowest);
}

}  // namespace

ResultsWindow::ResultsWindow(const TForm& form, const FormWindows& windows, const std::optional<RunResults>& compare,
                             Dialogs& dialogs)
    : compare_(compare),
      history_(windows.WindowOf(form), windows.ChartsOn(windows.WindowOf(form)), compare),
      actions_(
          windows.WindowOf(form), [this] { return ShownResults(); }, dialogs) {
  FormWindow* window = windows.WindowOf(form);
  if (compare_) {
    for (auto& [chart, widget] : windows.ChartsOn(window)) widget->SetUnderlays(CompareUnderlays(*chart, *compare_));
  }
  // Without a label above the buttons there is no place for the note: lines_ and compareNote_ stay
  // nullptr and Showing does nothing.
  if (QWidget* under = LowestSummaryLine(form, windows)) {
    lines_ = new DesktopLines(window, under);
    if (compare_) compareNote_ = lines_->Add("compareNote");
  }
  progress_ = std::make_unique<SweepProgress>(window);
}

void ResultsWindow::ZoneMeasured(const RunResults& run, bool write, std::int32_t index) {
  progress_->ZoneMeasured(run, write, index);
}

void ResultsWindow::SeriesCleared(const TChartSeries& series) {
  // What the window shows is no longer the latest results' run.
  clearedAt_ = results::RunResultsHandedOver();
  if (progress_->Tracked() == series.Title()) progress_->Stop();
  history_.RunStarting();
}

void ResultsWindow::Showing() {
  if (compareNote_)
    lines_->SetText(compareNote_, QString::fromStdString(CompareNote(*compare_, results::RunStarted())));
}

void ResultsWindow::MovedOn() { progress_->Stop(); }

void ResultsWindow::RunEnded(const RunResults& results) { history_.RunEnded(results); }

const RunResults* ResultsWindow::ShownResults() const {
  // Example: one hand-over happened, then a line was emptied, so clearedAt_ is 1; nullptr is
  // returned until the next hand-over raises the count to 2.
  return results::RunResultsHandedOver() > clearedAt_ ? results::LatestRunResults() : nullptr;
}
