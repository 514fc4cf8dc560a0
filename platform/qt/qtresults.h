// What the desktop adds to a window of charts: how far the line being drawn
// is, an earlier run's curves beneath the live ones, and saving and copying
// the results. None of it is a component of the form: the program's windows
// stay as it made them.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "qtchart.h"
#include "results.h"
#include "tee.h"

// "Read: zone 12 of 30, about 0:42 left", under the window's lowest chart
// while a sweep measures its zones, counted in the run's record of zones.
class SweepProgress {
 public:
  explicit SweepProgress(QWidget* window);
  // A sweep measured zone `index` (from 1) of the run's zones: shows how far
  // it is; its last zone ends the display.
  void ZoneMeasured(const RunResults& run, bool write, std::int32_t index);
  // The run has moved on (or the sweep's line was emptied): the display goes.
  void Stop();
  // The sweep shown, as its line is titled ("Read", "Write"); empty: none.
  const std::string& Tracked() const { return sweep_; }

  // The least time between two changes of the text.
  static constexpr int kUpdateMs = 200;

 private:
  void Place();
  QWidget* window_;
  QLabel* label_;
  std::string sweep_;
  QElapsedTimer started_;  // at the sweep's first zone seen
  std::int64_t firstZone_ = 0;
  QElapsedTimer shown_;  // since the text last changed
};

// Lines of the desktop's own in a results window, under the program's
// summary lines, in the room the window leaves there for them: the shown
// ones one under another, in the order they were added, at the left and as
// wide as the summary lines, wherever the window's size puts those.
class DesktopLines : public QObject {
 public:
  // under: the lowest of the program's summary lines.
  DesktopLines(QWidget* window, QWidget* under);
  // A new line, hidden until it has text.
  QLabel* Add(const QString& name);
  // Sets a line's text; an empty text hides it.
  void SetText(QLabel* line, const QString& text);
  void Place();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  QWidget* under_;
  std::vector<QLabel*> lines_;
};

// "about 1:05 left" for seconds; hours where there are any.
std::string TimeLeftText(double seconds);

// An earlier run's curves for a chart: one underlay for each of its line
// series titled "Read" or "Write" that the run has figures for, titled with
// the run's date.
std::vector<Underlay> CompareUnderlays(const TChart& chart, const RunResults& earlier);

// Whether two runs measured the same drive: the same name, size and sector
// size, and the same file on this computer where both know it.
bool SameDrive(const RunResults& a, const RunResults& b);
// What must be said of an earlier run whose curves are drawn beneath the
// live ones, when they are of another drive than `current` (the run drawn
// now; nullptr: none yet), or of a run that did not complete; empty when
// neither.
std::string CompareNote(const RunResults& earlier, const RunResults* current);

// A results file's date as people read it: "2026-12-12 14:03:27 UTC".
std::string ShownDate(const std::string& iso);
// What Copy puts on the clipboard and a saved picture shows under the
// window: the drive, the date, then every summary line of the run (access
// time, burst, read, write, processor load).
std::vector<std::string> SummaryLines(const RunResults& results);

// The results file saved beside a picture: NAME.png gives NAME.json.
QString ResultsPathBeside(const QString& pngPath);
// The picture's name a save offers: spindlex-YYYYMMDD-HHMMSS.png, from the
// run's date.
QString SuggestedSaveName(const RunResults& results);
// The window as it looks, with these lines of text in a band beneath it.
QImage WindowPicture(QWidget* window, const std::vector<std::string>& lines = {});
// Writes a PNG picture of the window (and the lines beneath it) at path, as
// every file the program writes (outfile.h): made in memory, then written
// whole as a new file that replaces what stood there; no link is followed.
// False with the reason.
bool WritePicture(QWidget* window, const std::string& path, std::string* problem,
                  const std::vector<std::string>& lines = {});
// Saves the window as a PNG picture, with the summary lines beneath it, and
// the results beside it; false with the reason.
bool SaveResults(QWidget* window, const RunResults& results, const QString& pngPath, QString* error);
