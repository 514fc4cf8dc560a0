// Our own painting of the chart model: title, walls, axes, grid, legend,
// line series and horizontal bars with their marks.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "tee.h"

// The value range an axis shows.
struct AxisRange {
  double Min = 0;
  double Max = 1;
  bool operator==(const AxisRange&) const = default;
};

// The range of an axis: fixed ends as set, automatic ends from the data
// (bars always include 0); never empty.
AxisRange ResolveAxis(const TChart& chart, bool bottom);

// The step between an axis' labels over span values in pixels, where a
// label takes extent pixels: the axis' increment, grown 2, 5, 10, 20, 50
// ... fold until the labels keep their separation; without an increment the
// smallest 1, 2, 5 step whose labels fit.
double LabelStep(const TChartAxis& axis, double span, double pixels, double extent);

// The value axis of a line chart as shown: an automatic maximum leaves room
// above the highest point (5 % of the range at least) and ends on a label.
AxisRange ShownValueRange(const TChartAxis& axis, AxisRange data, double pixels, double extent);

// The line through points (ascending X) in pixels, keeping per pixel column
// only the first, lowest, highest and last point: the drawn shape is that of
// all points, at a cost that follows the width, not the point count.
QPolygonF DecimatedLine(const std::vector<TChartPoint>& points, AxisRange x, AxisRange y, const QRectF& plot);

// A curve drawn beneath the chart's own series, in the legend after them:
// an earlier run's figures. Points are spread evenly over the bottom axis'
// range, the first at its minimum and the last at its maximum; a point
// without a value (NaN) is passed over.
struct Underlay {
  std::string Title;
  TColor Color = clGray;
  bool Dashed = false;
  std::vector<double> Values;
};

// The ends of the values a line chart holds on one axis.
struct ValueExtent {
  bool Any = false;
  double Lo = 0, Hi = 0;
  void Take(double v) {
    Lo = Any ? std::min(Lo, v) : v;
    Hi = Any ? std::max(Hi, v) : v;
    Any = true;
  }
};

// What a paint of the whole chart leaves for drawing the points added since
// on their own (see ChartWidget).
struct PaintMemo {
  bool Valid = false;
  QRect Rect;
  QRectF Front, Back;  // the plot's front face and back wall
  double Depth = 0;
  AxisRange X, Y;
  ValueExtent XData, YData;  // of the series and the underlays
  double LabelHeight = 0;    // of the value axis' labels
  std::vector<int> Drawn;    // per series: the points painted
  // The bottom axis' point labels: the series they come from and where the
  // next one may stand.
  const TChartSeries* LabelSeries = nullptr;
  double LabelRight = -1e9, LabelSkipBelow = -1e9, LabelGap = 0;
};

// Paints the whole chart into rect, the underlays beneath its series; with a
// memo, what a later PaintAddedPoints needs.
void PaintChart(QPainter& painter, const TChart& chart, const QRect& rect, const QPalette& palette,
                const std::vector<Underlay>& underlays = {}, PaintMemo* memo = nullptr);

// Draws the points the series gained since the memo's paint, where that
// alone gives the picture a whole paint would (the newest points of the
// last series with any, on unchanged axes, with no new bottom label). True
// with *dirty the part of the picture drawn; false when the whole chart must
// be painted.
bool PaintAddedPoints(QPainter& painter, const TChart& chart, const QPalette& palette,
                      const std::vector<Underlay>& underlays, PaintMemo* memo, QRect* dirty);

// The widget of a chart. It keeps its picture and brings it up to date at
// most once a frame: points added to the last line are drawn alone, any
// other change paints the whole chart; the screen gets only what changed.
class ChartWidget : public QWidget {
 public:
  ChartWidget(const TChart& chart, QWidget* parent);
  // Something changed: the whole chart is painted again.
  void MarkDirty();
  // Points were added at the end of a series.
  void MarkAdded();
  // A change is waiting to be drawn.
  bool Dirty() const { return pending_ || full_; }
  void SetUnderlays(std::vector<Underlay> underlays);
  const std::vector<Underlay>& Underlays() const { return underlays_; }
  // How many times the picture changed, and how many of those painted the
  // whole chart.
  int Refreshes() const { return refreshes_; }
  int FullPaints() const { return fullPaints_; }

  // The least time between two updates of the picture.
  static constexpr int kFrameMs = 20;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Schedule();
  // Brings the picture up to the model; the part that changed.
  QRect Refresh();

  const TChart& chart_;
  std::vector<Underlay> underlays_;
  QImage picture_;
  PaintMemo memo_;
  bool full_ = true;      // the whole chart must be painted
  bool pending_ = false;  // points were added since the picture
  QTimer frame_;
  QElapsedTimer sinceRefresh_;
  int refreshes_ = 0;
  int fullPaints_ = 0;
};
