#include "qtchart.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <algorithm>
#include <cmath>
#include <string>

#include "qtstyle.h"

namespace {

bool IsBarChart(const TChart& chart) {
  for (const TChartSeries* s : chart.Series()) {
    if (dynamic_cast<const THorizBarSeries*>(s)) return true;
  }
  return false;
}

// Keeps pixel coordinates of far-off values within what QPainter handles well.
double ClampPixel(double v) { return std::clamp(v, -1e6, 1e6); }

double MapX(double value, AxisRange r, const QRectF& plot) {
  return ClampPixel(plot.left() + (value - r.Min) / (r.Max - r.Min) * plot.width());
}

double MapY(double value, AxisRange r, const QRectF& plot) {
  return ClampPixel(plot.bottom() - (value - r.Min) / (r.Max - r.Min) * plot.height());
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

QString ValueText(double v) { return Text(FormatFloat("#,##0.###", v)); }

// The values that get a label: the multiples of the label step in the range.
std::vector<double> LabelValues(const TChartAxis& axis, AxisRange r, double pixels, double extent) {
  const double step = LabelStep(axis, r.Max - r.Min, pixels, extent);
  std::vector<double> values;
  double first = std::ceil(r.Min / step - 1e-9) * step;
  for (int i = 0; i < 10000; ++i) {
    double v = first + i * step;
    if (v > r.Max + step * 1e-9) break;
    values.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  }
  return values;
}

// The series whose point labels the bottom axis shows: the first with any.
const TChartSeries* LabelSeries(const TChart& chart) {
  for (const TChartSeries* s : chart.Series()) {
    for (const TChartPoint& p : s->Points()) {
      if (!p.Label.empty()) return s;
    }
  }
  return nullptr;
}

struct BottomLabel {
  double x;
  QString text;
};

// Where the thinning of point labels stands: the right edge of the last
// label placed, and the centre below which no label can fit.
struct Thinning {
  double lastRight = -1e9;
  double skipBelow = -1e9;
  double gap = 0;
};

// Whether the label of point p would be placed, given the thinning so far;
// moves the thinning on either way.
bool TakeLabel(const TChartPoint& p, AxisRange r, const QRectF& front, const QFontMetrics& fm, Thinning* t, double* x,
               QString* text) {
  if (p.Label.empty() || p.X < r.Min || p.X > r.Max) return false;
  *x = MapX(p.X, r, front);
  if (*x < t->skipBelow) return false;  // most points of a dense series end here
  *text = Text(p.Label);
  double half = fm.horizontalAdvance(*text) / 2.0;
  // Labels of one series are alike in width, so the next that fits lies half a width on.
  const bool fits = *x - half >= t->lastRight + t->gap;
  if (fits) t->lastRight = *x + half;
  t->skipBelow = t->lastRight + t->gap + half;
  return fits;
}

// Point labels at their X, thinned out so that none overlaps the one before.
std::vector<BottomLabel> ThinnedPointLabels(const TChartSeries& s, AxisRange r, const QRectF& front,
                                            const QFontMetrics& fm, Thinning* t) {
  std::vector<BottomLabel> labels;
  t->gap = fm.horizontalAdvance(QLatin1Char(' ')) * 2;
  for (const TChartPoint& p : s.Points()) {
    BottomLabel label;
    if (TakeLabel(p, r, front, fm, t, &label.x, &label.text)) labels.push_back(label);
  }
  return labels;
}

AxisRange RangeFrom(const TChartAxis& a, const ValueExtent& e) {
  AxisRange r;
  r.Min = (a.Automatic() || a.AutomaticMinimum()) ? (e.Any ? e.Lo : 0) : a.Minimum();
  r.Max = (a.Automatic() || a.AutomaticMaximum()) ? (e.Any ? e.Hi : r.Min) : a.Maximum();
  if (r.Max <= r.Min) r.Max = r.Min + 1;
  return r;
}

// An underlay's points: X the share of the bottom axis (0 to 1), Y the value.
std::vector<TChartPoint> UnderlayPoints(const Underlay& u) {
  std::vector<TChartPoint> points;
  const std::size_t n = u.Values.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(u.Values[i])) continue;
    points.push_back({n > 1 ? double(i) / double(n - 1) : 0.0, u.Values[i], "", u.Color});
  }
  return points;
}

// ---- layout: where the title, the legend, the axes and the plot go

struct LegendEntry {
  std::string title;
  TColor color;
  bool dashed;
};

// The legend's entries: the series, then the underlays.
std::vector<LegendEntry> LegendEntries(const TChart& chart, const std::vector<Underlay>& underlays) {
  std::vector<LegendEntry> entries;
  for (const TChartSeries* s : chart.Series()) entries.push_back({s->Title(), s->SeriesColor(), false});
  for (const Underlay& u : underlays) entries.push_back({u.Title, u.Color, u.Dashed});
  return entries;
}

struct Layout {
  QRect title;            // the title's line; empty: no title
  QRect legend;           // the legend's box; empty: no legend
  QRect inner;            // inside the margins, below the title, left of the legend
  int depth = 0;          // of the 3D view: how far the back wall lies behind the front face
  double plotHeight = 0;  // of the front face: what the bottom axis' labels and title leave
  int leftWidth = 0;      // of the value axis' labels, left of the front face
  QRectF front;           // the plot's front face, where the axes are
  QRectF back;            // the back wall, where the data is drawn
};

// The title's line and the legend's box in rect, and the room they leave
// for the axes and the plot.
Layout LayOutChart(const TChart& chart, const QRect& rect, const QFontMetrics& fm,
                   const std::vector<LegendEntry>& legend) {
  const TChartMargins& m = chart.Margins();
  Layout l;
  l.inner = rect.adjusted(rect.width() * m.Left / 100 + 1, rect.height() * m.Top / 100 + 1,
                          -(rect.width() * m.Right / 100 + 1), -(rect.height() * m.Bottom / 100 + 1));
  if (!chart.Title().empty()) {
    l.title = QRect(l.inner.left(), l.inner.top(), l.inner.width(), fm.height());
    l.inner.setTop(l.inner.top() + fm.height() + 2);
  }
  if (chart.LegendVisible() && !legend.empty()) {
    int textWidth = 0;
    for (const LegendEntry& e : legend) textWidth = std::max(textWidth, fm.horizontalAdvance(Text(e.title)));
    const int symbol = 14, pad = 5;
    l.legend = QRect(0, 0, pad + symbol + 4 + textWidth + pad, static_cast<int>(legend.size()) * fm.height() + 4);
    l.legend.moveTopRight(QPoint(l.inner.right(), rect.top() + rect.height() * chart.LegendTopPos() / 100));
    l.inner.setRight(l.legend.left() - 6);
  }
  const TChartAxis& bottom = chart.BottomAxis();
  const int bottomHeight = (bottom.LabelsVisible() ? fm.height() + 3 : 2) + (bottom.Title().empty() ? 0 : fm.height());
  l.depth = chart.View3D() ? std::min(l.inner.width(), l.inner.height()) * chart.Chart3DPercent() / 100 : 0;
  l.plotHeight = l.inner.height() - bottomHeight - l.depth;
  return l;
}

// The front face right of the value axis' labels, and the back wall behind
// it; false where they leave no room for a plot.
bool PlacePlot(Layout* l, int leftWidth) {
  l->leftWidth = leftWidth;
  l->front = QRectF(l->inner.left() + leftWidth, l->inner.top() + l->depth, l->inner.width() - leftWidth - l->depth,
                    l->plotHeight);
  l->back = l->front.translated(l->depth, -l->depth);
  return l->front.width() >= 2 && l->front.height() >= 2;
}

// ---- the frame: title, legend, walls

void PaintTitle(QPainter& p, const TChart& chart, const Layout& l, const QColor& textColour) {
  if (chart.Title().empty()) return;
  p.setPen(textColour);
  p.drawText(l.title, Qt::AlignCenter, Text(chart.Title()));
}

void PaintLegend(QPainter& p, const std::vector<LegendEntry>& entries, const QRect& box, const QFontMetrics& fm,
                 const QColor& textColour, const QPalette& palette) {
  if (box.isEmpty()) return;
  p.fillRect(box.translated(1, 1), Qt::black);  // shadow 1
  p.fillRect(box, Qt::white);
  p.setPen(Qt::black);
  p.drawRect(box.adjusted(0, 0, -1, -1));
  const int symbol = 14, pad = 5;
  const int textWidth = box.width() - (pad + symbol + 4 + pad);
  int y = box.top() + 2;
  for (const LegendEntry& e : entries) {
    int mid = y + fm.height() / 2;
    p.setPen(QPen(ToQColor(e.color, palette), 2, e.dashed ? Qt::DashLine : Qt::SolidLine));
    p.drawLine(box.left() + pad, mid, box.left() + pad + symbol, mid);
    p.setPen(textColour);
    p.drawText(QRect(box.left() + pad + symbol + 4, y, textWidth + 1, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               Text(e.title));
    y += fm.height();
  }
}

void PaintWalls(QPainter& p, const TChart& chart, const Layout& l, const QPalette& palette) {
  const QRectF& f = l.front;
  const QRectF& b = l.back;
  p.setPen(QPen(palette.color(QPalette::Dark), 1));
  if (l.depth > 0) {
    // The left wall and the floor join the front face to the back wall.
    QBrush wall = chart.BackWallTransparent() ? Qt::NoBrush : palette.color(QPalette::Midlight);
    p.setBrush(wall);
    p.drawPolygon(QPolygonF({f.topLeft(), b.topLeft(), b.bottomLeft(), f.bottomLeft()}));
    p.drawPolygon(QPolygonF({f.bottomLeft(), b.bottomLeft(), b.bottomRight(), f.bottomRight()}));
  }
  TColor wallColor = chart.BackWallColor();
  p.setBrush(wallColor == clNone ? QBrush(Qt::NoBrush) : QBrush(ToQColor(wallColor, palette)));
  p.setPen(QPen(Qt::black, 1));
  p.drawRect(b);
  p.setBrush(Qt::NoBrush);
}

// ---- the axes: their ranges, grid, ticks, labels and titles

// The ranges the axes show, and the data they were worked out from.
struct Scales {
  AxisRange x, y;
  ValueExtent xData, yData;  // of a line chart's series and underlays
};

// Horizontal bars: the bottom axis reaches from 0 to the longest, the left
// axis counts the bars. Lines: the bottom axis over every point, the value
// axis over every point and underlay, with room above the highest.
Scales ScaleAxes(const TChart& chart, bool bars, const std::vector<std::vector<TChartPoint>>& underlayPoints,
                 double plotHeight, double labelHeight) {
  Scales s;
  if (bars) {
    s.x = ResolveAxis(chart, true);
    s.y = ResolveAxis(chart, false);
    return s;
  }
  for (const TChartSeries* series : chart.Series()) {
    for (const TChartPoint& pt : series->Points()) {
      s.xData.Take(pt.X);
      s.yData.Take(pt.Y);
    }
  }
  for (const auto& points : underlayPoints) {
    for (const TChartPoint& pt : points) s.yData.Take(pt.Y);
  }
  s.x = RangeFrom(chart.BottomAxis(), s.xData);
  s.y = ShownValueRange(chart.LeftAxis(), RangeFrom(chart.LeftAxis(), s.yData), plotHeight, labelHeight);
  return s;
}

// The width the value axis' labels take left of the plot: its widest end's.
int LeftLabelsWidth(const TChartAxis& left, bool bars, AxisRange y, const QFontMetrics& fm) {
  if (!left.LabelsVisible() || bars) return 2;
  return std::max(fm.horizontalAdvance(ValueText(y.Min)), fm.horizontalAdvance(ValueText(y.Max))) + 6;
}

// The value axis: grid on the back wall, ticks and labels on the front face.
void PaintLeftAxis(QPainter& p, const TChartAxis& left, AxisRange y, const Layout& l, const QFontMetrics& fm,
                   const QPen& grid, const QColor& textColour) {
  for (double v : LabelValues(left, y, l.front.height(), fm.height())) {
    double at = MapY(v, y, l.front);
    p.setPen(grid);
    p.drawLine(QPointF(l.back.left(), at - l.depth), QPointF(l.back.right(), at - l.depth));
    p.setPen(Qt::black);
    p.drawLine(QPointF(l.front.left() - 3, at), QPointF(l.front.left(), at));
    if (left.LabelsVisible()) {
      p.setPen(textColour);
      p.drawText(QRectF(l.inner.left(), at - fm.height() / 2.0, l.leftWidth - 5, fm.height()),
                 Qt::AlignRight | Qt::AlignVCenter, ValueText(v));
    }
  }
}

// The bottom axis' labels: the points' own where the series have any
// (thinned; *thinning says where they stopped), else numbers.
std::vector<BottomLabel> BottomLabels(const TChart& chart, const TChartSeries* labelSeries, AxisRange x,
                                      const Layout& l, const QFontMetrics& fm, Thinning* thinning) {
  if (labelSeries) return ThinnedPointLabels(*labelSeries, x, l.front, fm, thinning);
  std::vector<BottomLabel> labels;
  const TChartAxis& bottom = chart.BottomAxis();
  int extent = std::max(fm.horizontalAdvance(ValueText(x.Min)), fm.horizontalAdvance(ValueText(x.Max)));
  for (double v : LabelValues(bottom, x, l.front.width(), extent)) {
    labels.push_back({MapX(v, x, l.front), ValueText(v)});
  }
  return labels;
}

// The bottom axis: a grid line on the back wall and a tick at each label,
// the labels and the title under the front face.
void PaintBottomAxis(QPainter& p, const TChartAxis& bottom, const std::vector<BottomLabel>& labels, const Layout& l,
                     const QFontMetrics& fm, const QPen& grid, const QColor& textColour) {
  double labelTop = l.front.bottom() + 3;
  for (const BottomLabel& b : labels) {
    p.setPen(grid);
    p.drawLine(QPointF(b.x + l.depth, l.back.top()), QPointF(b.x + l.depth, l.back.bottom()));
    p.setPen(Qt::black);
    p.drawLine(QPointF(b.x, l.front.bottom()), QPointF(b.x, l.front.bottom() + 3));
    if (bottom.LabelsVisible()) {
      p.setPen(textColour);
      double w = fm.horizontalAdvance(b.text) + 2;
      p.drawText(QRectF(b.x - w / 2, labelTop, w, fm.height()), Qt::AlignCenter, b.text);
    }
  }
  if (!bottom.Title().empty()) {
    p.setPen(textColour);
    double top = labelTop + (bottom.LabelsVisible() ? fm.height() : 0);
    p.drawText(QRectF(l.front.left(), top, l.front.width(), fm.height()), Qt::AlignCenter, Text(bottom.Title()));
  }
}

// The axes' own lines along the front face's bottom and left edges.
void PaintAxisLines(QPainter& p, const Layout& l) {
  p.setPen(Qt::black);
  p.drawLine(l.front.bottomLeft(), l.front.bottomRight());
  p.drawLine(l.front.topLeft(), l.front.bottomLeft());
}

// ---- the data: lines, an earlier run's beneath them, bars with their marks

// The pen of a line. A flat cap leaves out a segment's last pixel, which
// the next segment starts with: a line drawn in pieces, as points arrive,
// has the very pixels of the line drawn whole.
QPen LinePen(const QColor& colour, bool dashed) {
  QPen pen(colour, 1, dashed ? Qt::DashLine : Qt::SolidLine);
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

void PaintLine(QPainter& p, const std::vector<TChartPoint>& points, const QPen& pen, AxisRange x, AxisRange y,
               const Layout& l) {
  if (points.empty()) return;
  p.setPen(pen);
  QPolygonF line = DecimatedLine(points, x, y, l.back);
  if (line.size() == 1) {
    p.drawPoint(line.front());
  } else {
    p.drawPolyline(line);
  }
}

void PaintBars(QPainter& p, const THorizBarSeries& s, AxisRange x, const Layout& l, const QRect& chartRect,
               const QFontMetrics& fm, const QPalette& palette) {
  int n = s.Count();
  if (n == 0) return;
  const QRectF& plot = l.back;
  double slot = plot.height() / n;
  double base = MapX(std::clamp(0.0, x.Min, x.Max), x, plot);
  for (int i = 0; i < n; ++i) {
    const TChartPoint& pt = s.Points()[i];
    double end = MapX(std::clamp(pt.X, x.Min, x.Max), x, plot);
    // Point 0 at the bottom, as the left axis counts upwards; bars fill 70% of their slot.
    double mid = plot.bottom() - (i + 0.5) * slot;
    QRectF bar(QPointF(std::min(base, end), mid - slot * 0.35), QPointF(std::max(base, end), mid + slot * 0.35));
    QColor colour = ToQColor(pt.Color, palette);
    p.setPen(QPen(colour.darker(150), 1));
    p.setBrush(colour);
    p.drawRect(bar);
    p.setBrush(Qt::NoBrush);
    if (!s.MarksVisible()) continue;
    // The mark: the value in the series' format, at the arrow's length beside the bar.
    QString text = Text(s.MarkText(i));
    QRectF box(0, 0, fm.horizontalAdvance(text) + 6, fm.height() + 2);
    double arrowEnd = bar.right() + s.ArrowLength();
    box.moveCenter(QPointF(arrowEnd + box.width() / 2, mid));
    if (box.right() > chartRect.right()) box.moveRight(chartRect.right());
    if (box.left() > bar.right()) {
      p.setPen(QPen(palette.color(QPalette::Dark), 1));
      p.drawLine(QPointF(bar.right(), mid), QPointF(box.left(), mid));
    }
    p.fillRect(box, QColor(255, 255, 225));
    p.setPen(Qt::black);
    p.drawRect(box);
    p.drawText(box, Qt::AlignCenter, text);
  }
}

// On the back wall, the underlays beneath the series; bars' marks may reach
// beyond it, to the chart's edge.
void PaintData(QPainter& p, const TChart& chart, bool bars, const std::vector<Underlay>& underlays,
               const std::vector<std::vector<TChartPoint>>& underlayPoints, const Scales& s, const Layout& l,
               const QRect& rect, const QFontMetrics& fm, const QPalette& palette) {
  if (!bars) {
    p.setClipRect(l.back.adjusted(0, 0, 1, 1));
    for (std::size_t i = 0; i < underlayPoints.size(); ++i) {
      const Underlay& u = underlays[i];
      PaintLine(p, underlayPoints[i], LinePen(ToQColor(u.Color, palette), u.Dashed), AxisRange{0, 1}, s.y, l);
    }
  }
  for (const TChartSeries* series : chart.Series()) {
    if (auto* bar = dynamic_cast<const THorizBarSeries*>(series)) {
      p.setClipRect(rect);
      PaintBars(p, *bar, s.x, l, rect, fm, palette);
    } else {
      p.setClipRect(l.back.adjusted(0, 0, 1, 1));
      PaintLine(p, series->Points(), LinePen(ToQColor(series->SeriesColor(), palette), false), s.x, s.y, l);
    }
  }
}

// What a later PaintAddedPoints needs of this paint.
void RememberPaint(PaintMemo* memo, const TChart& chart, const QRect& rect, const Layout& l, const Scales& s,
                   const QFontMetrics& fm, const TChartSeries* labelSeries, const Thinning& thinning) {
  memo->Valid = true;
  memo->Rect = rect;
  memo->Front = l.front;
  memo->Back = l.back;
  memo->Depth = l.depth;
  memo->X = s.x;
  memo->Y = s.y;
  memo->XData = s.xData;
  memo->YData = s.yData;
  memo->LabelHeight = fm.height();
  memo->Drawn.clear();
  for (const TChartSeries* series : chart.Series()) memo->Drawn.push_back(series->Count());
  memo->LabelSeries = labelSeries;
  memo->LabelRight = thinning.lastRight;
  memo->LabelSkipBelow = thinning.skipBelow;
  memo->LabelGap = thinning.gap;
}

}  // namespace

AxisRange ResolveAxis(const TChart& chart, bool bottom) {
  bool bars = IsBarChart(chart);
  ValueExtent e;
  for (const TChartSeries* s : chart.Series()) {
    if (bars && !bottom) {
      // The left axis of horizontal bars counts the bars.
      if (s->Count() > 0) {
        e.Take(-0.5);
        e.Take(s->Count() - 0.5);
      }
      continue;
    }
    if (bars && s->Count() > 0) e.Take(0);
    for (const TChartPoint& pt : s->Points()) e.Take(bottom ? pt.X : pt.Y);
  }
  return RangeFrom(bottom ? chart.BottomAxis() : chart.LeftAxis(), e);
}

double LabelStep(const TChartAxis& axis, double span, double pixels, double extent) {
  const double need = extent * (1.0 + axis.LabelSeparation() / 100.0) + 2;
  pixels = std::max(1.0, pixels);
  if (!(span > 0)) span = 1;
  double base = axis.Increment();
  if (!(base > 0)) {
    // No increment: the smallest 1, 2, 5 step whose labels fit.
    double raw = span * need / pixels;
    base = std::pow(10.0, std::floor(std::log10(raw)));
  }
  // Whole round multiples keep the labels on round values: 500, 1,000,
  // 2,500, 5,000 rather than 500 x 117.
  for (double decade = 1; decade < 1e300; decade *= 10) {
    for (double m : {1.0, 2.0, 5.0}) {
      const double step = base * m * decade;
      if (step / span * pixels >= need) return step;
    }
  }
  return span;
}

AxisRange ShownValueRange(const TChartAxis& axis, AxisRange data, double pixels, double extent) {
  if (!(axis.Automatic() || axis.AutomaticMaximum())) return data;
  // The highest point stays clear of the frame, and the top is a label.
  const double roomTop = data.Max + (data.Max - data.Min) * 0.05;
  AxisRange shown = data;
  double step = LabelStep(axis, roomTop - data.Min, pixels, extent);
  for (int i = 0; i < 3; ++i) {
    shown.Max = std::max(std::ceil(roomTop / step - 1e-9) * step, data.Min + step);
    // A longer axis may need a wider step for its labels to fit.
    const double wider = LabelStep(axis, shown.Max - shown.Min, pixels, extent);
    if (wider == step) break;
    step = wider;
  }
  return shown;
}

QPolygonF DecimatedLine(const std::vector<TChartPoint>& points, AxisRange x, AxisRange y, const QRectF& plot) {
  QPolygonF line;
  if (points.size() <= static_cast<std::size_t>(plot.width()) * 2 + 2) {
    line.reserve(static_cast<int>(points.size()));
    for (const TChartPoint& p : points) line.append(QPointF(MapX(p.X, x, plot), MapY(p.Y, y, plot)));
    return line;
  }
  line.reserve(static_cast<int>(plot.width()) * 4 + 8);
  bool open = false;
  double column = 0;
  QPointF first, low, high, last;
  int lowAt = 0, highAt = 0, at = 0;
  auto flush = [&] {
    line.append(first);
    // The extremes in the order the points had them, so the strokes stay the same.
    if (lowAt < highAt) {
      line.append(low);
      line.append(high);
    } else {
      line.append(high);
      line.append(low);
    }
    line.append(last);
  };
  for (const TChartPoint& p : points) {
    QPointF q(MapX(p.X, x, plot), MapY(p.Y, y, plot));
    double c = std::floor(q.x());
    ++at;
    if (!open || c != column) {
      if (open) flush();
      open = true;
      column = c;
      first = low = high = last = q;
      lowAt = highAt = at;
      continue;
    }
    // Pixel y grows downwards: the lowest value has the largest y.
    if (q.y() > low.y()) {
      low = q;
      lowAt = at;
    }
    if (q.y() < high.y()) {
      high = q;
      highAt = at;
    }
    last = q;
  }
  if (open) flush();
  return line;
}

void PaintChart(QPainter& p, const TChart& chart, const QRect& rect, const QPalette& palette,
                const std::vector<Underlay>& underlays, PaintMemo* memo) {
  if (memo) memo->Valid = false;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(rect, palette.color(QPalette::Button));
  QFont font = ToQFont(chart.Font());
  p.setFont(font);
  QFontMetrics fm(font, p.device());
  QColor textColour = ToQColor(chart.Font().Color, palette);
  const bool bars = IsBarChart(chart);
  const std::vector<LegendEntry> legend = LegendEntries(chart, bars ? std::vector<Underlay>() : underlays);
  Layout l = LayOutChart(chart, rect, fm, legend);
  PaintTitle(p, chart, l, textColour);
  PaintLegend(p, legend, l.legend, fm, textColour, palette);

  std::vector<std::vector<TChartPoint>> underlayPoints;
  if (!bars) {
    for (const Underlay& u : underlays) underlayPoints.push_back(UnderlayPoints(u));
  }
  const Scales s = ScaleAxes(chart, bars, underlayPoints, l.plotHeight, fm.height());
  if (!PlacePlot(&l, LeftLabelsWidth(chart.LeftAxis(), bars, s.y, fm))) {
    p.restore();
    return;
  }
  PaintWalls(p, chart, l, palette);

  const QPen grid(palette.color(QPalette::Mid), 1, Qt::DotLine);
  if (!bars) PaintLeftAxis(p, chart.LeftAxis(), s.y, l, fm, grid, textColour);
  Thinning thinning;
  const TChartSeries* labelSeries = LabelSeries(chart);
  PaintBottomAxis(p, chart.BottomAxis(), BottomLabels(chart, labelSeries, s.x, l, fm, &thinning), l, fm, grid,
                  textColour);
  PaintAxisLines(p, l);

  PaintData(p, chart, bars, underlays, underlayPoints, s, l, rect, fm, palette);
  p.restore();
  if (memo && !bars) RememberPaint(memo, chart, rect, l, s, fm, labelSeries, thinning);
}

bool PaintAddedPoints(QPainter& p, const TChart& chart, const QPalette& palette, const std::vector<Underlay>&,
                      PaintMemo* memo, QRect* dirty) {
  *dirty = QRect();
  const auto& series = chart.Series();
  if (!memo->Valid || IsBarChart(chart) || series.size() != memo->Drawn.size()) return false;
  // Only the last line with points may have grown: a line drawn later lies on top.
  int grown = -1;
  for (std::size_t i = 0; i < series.size(); ++i) {
    const int count = series[i]->Count();
    if (count < memo->Drawn[i]) return false;
    if (grown >= 0 && count > 0) return false;
    if (count > memo->Drawn[i]) grown = static_cast<int>(i);
  }
  if (grown < 0) return true;
  const TChartSeries& s = *series[grown];
  const auto& points = s.Points();
  const int from = memo->Drawn[grown];

  // The axes must stay as they are.
  ValueExtent xData = memo->XData, yData = memo->YData;
  bool labelled = false;
  for (int i = from; i < s.Count(); ++i) {
    xData.Take(points[i].X);
    yData.Take(points[i].Y);
    labelled = labelled || !points[i].Label.empty();
  }
  if (RangeFrom(chart.BottomAxis(), xData) != memo->X) return false;
  if (ShownValueRange(chart.LeftAxis(), RangeFrom(chart.LeftAxis(), yData), memo->Front.height(), memo->LabelHeight) !=
      memo->Y) {
    return false;
  }
  // So must the bottom axis' labels: a label the new points bring needs its
  // grid line beneath every line.
  Thinning thinning{memo->LabelRight, memo->LabelSkipBelow, memo->LabelGap};
  if (labelled && !memo->LabelSeries) return false;  // numbers give way to point labels
  if (labelled && memo->LabelSeries == &s) {
    QFont font = ToQFont(chart.Font());
    QFontMetrics fm(font, p.device());
    for (int i = from; i < s.Count(); ++i) {
      double x;
      QString text;
      if (TakeLabel(points[i], memo->X, memo->Front, fm, &thinning, &x, &text)) return false;
    }
  }

  QPolygonF line;
  for (int i = std::max(0, from - 1); i < s.Count(); ++i) {
    line.append(QPointF(MapX(points[i].X, memo->X, memo->Back), MapY(points[i].Y, memo->Y, memo->Back)));
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  const QRectF clip = memo->Back.adjusted(0, 0, 1, 1);
  p.setClipRect(clip);
  p.setPen(LinePen(ToQColor(s.SeriesColor(), palette), false));
  if (line.size() == 1) {
    p.drawPoint(line.front());
  } else {
    p.drawPolyline(line);
  }
  p.restore();
  *dirty = line.boundingRect().adjusted(-2, -2, 2, 2).intersected(clip).toAlignedRect();

  memo->Drawn[grown] = s.Count();
  memo->XData = xData;
  memo->YData = yData;
  memo->LabelRight = thinning.lastRight;
  memo->LabelSkipBelow = thinning.skipBelow;
  return true;
}

ChartWidget::ChartWidget(const TChart& chart, QWidget* parent) : QWidget(parent), chart_(chart) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  frame_.setSingleShot(true);
  QObject::connect(&frame_, &QTimer::timeout, this, [this] {
    QRect changed = Refresh();
    if (!changed.isEmpty()) update(changed);
  });
}

void ChartWidget::MarkDirty() {
  full_ = true;
  Schedule();
}

void ChartWidget::MarkAdded() {
  pending_ = true;
  Schedule();
}

void ChartWidget::SetUnderlays(std::vector<Underlay> underlays) {
  underlays_ = std::move(underlays);
  MarkDirty();
}

void ChartWidget::Schedule() {
  // However many changes arrive, the picture follows at most once a frame;
  // the first change after a quiet frame is drawn at the next pump.
  if (frame_.isActive()) return;
  const qint64 since = sinceRefresh_.isValid() ? sinceRefresh_.elapsed() : kFrameMs;
  frame_.start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
}

QRect ChartWidget::Refresh() {
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = size() * ratio;
  if (picture_.size() != pixels) {
    picture_ = QImage(pixels, QImage::Format_RGB32);
    picture_.setDevicePixelRatio(ratio);
    full_ = true;
  }
  QRect changed;
  if (!full_ && !pending_) return changed;
  QPainter p(&picture_);
  if (!full_ && !PaintAddedPoints(p, chart_, palette(), underlays_, &memo_, &changed)) full_ = true;
  if (full_) {
    PaintChart(p, chart_, rect(), palette(), underlays_, &memo_);
    changed = rect();
    ++fullPaints_;
  }
  full_ = pending_ = false;
  sinceRefresh_.restart();
  ++refreshes_;
  return changed;
}

void ChartWidget::paintEvent(QPaintEvent* event) {
  // A paint that comes before the frame: the picture catches up first, and
  // what changed outside this paint is asked for too.
  QRect changed = Refresh();
  if (!changed.isEmpty() && !event->rect().contains(changed)) update(changed);
  QPainter p(this);
  const qreal ratio = picture_.devicePixelRatio();
  const QRect r = event->rect();
  p.drawImage(r, picture_, QRectF(r.topLeft() * ratio, r.size() * ratio));
}

void ChartWidget::resizeEvent(QResizeEvent* event) {
  full_ = true;
  QWidget::resizeEvent(event);
}
