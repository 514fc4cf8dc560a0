// What the desktop adds to a window of charts: how far the line being drawn
// is, an earlier run's curves beneath the live ones, and saving and copying
// the results. None of it is a component of the form: the program's windows
// stay as it made them.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "qtchart.h"
#include "results.h"
#include "tee.h"

// "Read: zone 12 of 30, about 0:42 left", under the window's lowest chart
// while a line series of a chart with a fixed bottom axis gains its points,
// one increment of that axis apart from its minimum to its maximum.
class SweepProgress {
 public:
  explicit SweepProgress(QWidget* window);
  // A point was added: shows how far its series is; the series' last point
  // ends the display.
  void PointAdded(const TChartSeries& series, int index);
  // The run has moved on (or the series was emptied): the display goes.
  void Stop();
  const TChartSeries* Tracked() const { return series_; }
  QLabel* Label() const { return label_; }

  // The least time between two changes of the text.
  static constexpr int kUpdateMs = 200;

 private:
  void Place();
  QWidget* window_;
  QLabel* label_;
  const TChartSeries* series_ = nullptr;
  QElapsedTimer started_;  // at the series' first zone seen
  std::int64_t firstZone_ = 0;
  QElapsedTimer shown_;    // since the text last changed
};

// "about 1:05 left" for seconds; hours where there are any.
std::string TimeLeftText(double seconds);

// An earlier run's curves for a chart: one underlay for each of its line
// series titled "Read" or "Write" that the run has figures for, titled with
// the run's date.
std::vector<Underlay> CompareUnderlays(const TChart& chart, const RunResults& earlier);

// The results file saved beside a picture: NAME.png gives NAME.json.
QString ResultsPathBeside(const QString& pngPath);
// The picture's name a save offers: spindlex-YYYYMMDD-HHMMSS.png, from the
// run's date.
QString SuggestedSaveName(const RunResults& results);
// Writes a PNG picture of the window at path, as every file the program
// writes (outfile.h): made in memory, then written whole as a new file that
// replaces what stood there; no link is followed. False with the reason.
bool WritePicture(QWidget* window, const std::string& path, std::string* problem);
// Saves the window as a PNG picture and the results beside it; false with
// the reason.
bool SaveResults(QWidget* window, const RunResults& results, const QString& pngPath, QString* error);
