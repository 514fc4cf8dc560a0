/*
 * Helpers for the results window. SweepProgress shows which zone a sweep has reached and estimates
 * the time left. DesktopLines stacks summary labels under a widget and keeps them there when it
 * moves or resizes. Other functions build the grey underlays and the note for an earlier run,
 * format dates, and save the window's picture with its summary as a PNG plus a JSON file of the
 * results beside it.
 */
#include "qtresults.h"

#include <QBuffer>
#include <QByteArray>
#include <QEvent>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <cmath>

#include "outfile.h"
#include "qtcontrols.h"
#include "resultsfile.h"

SweepProgress::SweepProgress(QWidget* window) : window_(window), label_(new QLabel(window)) {
  label_->setObjectName("sweepProgress");
  label_->setTextFormat(Qt::PlainText);
  label_->hide();
}

// Parenting to the window ties the filter's lifetime to the window.
DesktopLines::DesktopLines(QWidget* window, QWidget* under) : QObject(window), window_(window), under_(under) {
  // The summary lines follow the window's size; these follow them.
  under_->installEventFilter(this);
}

QLabel* DesktopLines::Add(const QString& name) {
  auto* line = new QLabel(window_);
  line->setObjectName(name);
  line->setTextFormat(Qt::PlainText);
  // A line stays hidden until SetText gives it some text.
  line->hide();
  lines_.push_back(line);
  return line;
}

void DesktopLines::SetText(QLabel* line, const QString& text) {
  line->setText(text);
  // An empty text hides the line, and Place then closes the gap it leaves.
  line->setVisible(!text.isEmpty());
  Place();
}

void DesktopLines::Place() {
  const QRect under = under_->geometry();
  int top = under.bottom() + 1;
  for (QLabel* line : lines_) {
    if (line->isHidden()) continue;
    // Each visible line is as wide as the widget above it, at least as tall, and separated from
    // the previous line by one pixel.
    line->setGeometry(under.left(), top, under.width(), std::max(under.height(), line->sizeHint().height()));
    top += line->height() + 1;
  }
}

bool DesktopLines::eventFilter(QObject* watched, QEvent* event) {
  if (watched == under_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) Place();
  // Returning false lets the watched widget still handle its own move and resize events.
  return false;
}

std::string TimeLeftText(double seconds) {
  // Negative estimates count as zero. The result is rounded to whole seconds: 3725 gives "about
  // 1:02:05 left" and 125 gives "about 2:05 left".
  auto total = static_cast<std::int64_t>(std::llround(std::max(0.0, seconds)));
  const std::int64_t hours = total / 3600, minutes = total / 60 % 60, secs = total % 60;
  auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return "about " + (hours > 0 ? std::to_string(hours) + ":" + two(minutes) : std::to_string(minutes)) + ":" +
         two(secs) + " left";
}

void SweepProgress::ZoneMeasured(const RunResults& run, bool write, std::int32_t index) {
  const auto n = static_cast<std::int64_t>(index), total = static_cast<std::int64_t>(run.Zones.size());
  // index counts the zones measured so far, so reaching the total means the sweep is over and the
  // label goes.
  if (n < 1 || n > total) return;
  if (n == total) {
    Stop();
    return;
  }
  const std::string sweep = write ? "Write" : "Read";
  // A new sweep restarts the timing from its first zone. It also invalidates the throttle, so the
  // new sweep's first zone is shown at once.
  if (sweep != sweep_) {
    sweep_ = sweep;
    started_.start();
    firstZone_ = n;
    shown_.invalidate();
  }
  // The text changes a few times a second, not with every zone of a fast drive.
  if (shown_.isValid() && shown_.elapsed() < kUpdateMs) return;
  shown_.start();
  std::string text = sweep + ": zone " + std::to_string(n) + " of " + std::to_string(total);
  const double done = static_cast<double>(n - firstZone_);
  // The estimate needs at least one zone timed and a full second elapsed. With firstZone 30, n 40,
  // 5000 ms elapsed and 100 zones, that is 0.5 s a zone times 60 zones left, which reads "about
  // 0:30 left".
  if (done >= 1 && started_.elapsed() >= 1000) {
    text +=
        ", " + TimeLeftText(static_cast<double>(started_.elapsed()) / 1000.0 / done * static_cast<double>(total - n));
  }
  label_->setText(QString::fromStdString(text));
  label_->adjustSize();
  // Where the window's size has put the charts now.
  Place();
  label_->show();
}

void SweepProgress::Stop() {
  // Clearing the sweep name makes the next sweep, even one with the same name, start its timing
  // afresh.
  sweep_.clear();
  label_->hide();
}

void SweepProgress::Place() {
  // Under the lowest chart, at its left: where the summary lines come once
  // the sweeps are over.
  QRect lowest;
  for (QWidget* w : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // A chart only counts when its bottom edge is below that of every chart seen before it.
    if (dynamic_cast<ChartWidget*>(w) && w->geometry().bottom() > lowest.bottom()) lowest = w->geometry();
  }
  label_->move(lowest.left() + 9, lowest.bottom() + 5);
  // Beneath the push buttons, as every label of the window.
  for (QWidget* w : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->inherits("QPushButton")) label_->stackUnder(w);
  }
}

std::vector<Underlay> CompareUnderlays(const TChart& chart, const RunResults& earlier) {
  std::vector<Underlay> underlays;
  const std::string date = earlier.Date.substr(0, 10);
  for (const TChartSeries* s : chart.Series()) {
    // Only fast line series titled "Read" or "Write" get an underlay.
    if (!dynamic_cast<const TFastLineSeries*>(s)) continue;
    const bool read = s->Title() == "Read", write = s->Title() == "Write";
    if (!read && !write) continue;
    Underlay u;
    u.Title = s->Title() + (date.empty() ? " before" : " " + date);
    u.Color = clGray;
    u.Dashed = write;
    bool any = false;
    for (const ZoneResult& z : earlier.Zones) {
      const auto& figure = read ? z.Read : z.Write;
      // Each earlier zone gives one value, and a zone without the figure gives NaN, which leaves a
      // gap in the curve.
      u.Values.push_back(figure ? static_cast<double>(*figure) : std::nan(""));
      any = any || figure.has_value();
    }
    // A series for which the earlier run has no value at all gets no underlay.
    if (any) underlays.push_back(std::move(u));
  }
  return underlays;
}

bool SameDrive(const RunResults& a, const RunResults& b) {
  if (a.DeviceName != b.DeviceName || a.Sectors != b.Sectors || a.SectorSize != b.SectorSize) return false;
  // The device path is compared only when both runs have one.
  return !a.DevicePath || !b.DevicePath || *a.DevicePath == *b.DevicePath;
}

std::string CompareNote(const RunResults& earlier, const RunResults* current) {
  // With no current run, the drive is not treated as another one.
  const bool other = current && !SameDrive(earlier, *current);
  const bool incomplete = earlier.End != RunEnd::Completed;
  // No note is needed for a completed run of the same drive.
  if (!other && !incomplete) return "";
  std::string note = "The grey curves are of ";
  note += other ? "another drive, " + earlier.DeviceName + "," : "this drive,";
  note += " in a run of " + (earlier.Date.empty() ? std::string("an unknown date") : ShownDate(earlier.Date));
  if (incomplete) note += earlier.End == RunEnd::Cancelled ? " that was cancelled" : " that failed";
  return note + ".";
}

std::string ShownDate(const std::string& iso) {
  // 2026-12-12T14:03:27Z
  if (iso.size() != 20 || iso[10] != 'T' || iso[19] != 'Z') return iso;
  return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
}

std::vector<std::string> SummaryLines(const RunResults& results) {
  std::vector<std::string> lines = {"Drive: " + results.DeviceName, "Date: " + ShownDate(results.Date)};
  lines.insert(lines.end(), results.Summary.begin(), results.Summary.end());
  return lines;
}

QString ResultsPathBeside(const QString& pngPath) {
  QFileInfo info(pngPath);
  // Only a suffix of "png" in any case is dropped: "run.PNG" becomes "run.json", while "run.txt"
  // becomes "run.txt.json".
  QString base = info.suffix().compare("png", Qt::CaseInsensitive) == 0 ? pngPath.left(pngPath.size() - 4) : pngPath;
  return base + ".json";
}

QString SuggestedSaveName(const RunResults& results) {
  QString stamp = QString::fromStdString(results.Date);  // 2026-12-12T14:03:27Z
  // A stamp of the form YYYY-MM-DDTHH:MM:SSZ becomes YYYYMMDD-HHMMSS. An empty date gives
  // "spindlex-results.png".
  stamp.remove('-').remove(':').remove('Z').replace('T', '-');
  return "spindlex-" + (stamp.isEmpty() ? QString("results") : stamp) + ".png";
}

QImage WindowPicture(QWidget* window, const std::vector<std::string>& lines) {
  const QImage shown = window->grab().toImage();
  if (lines.empty()) return shown;
  const QFontMetrics metrics(window->font());
  const int margin = metrics.height() / 2, step = metrics.lineSpacing();
  // The picture adds a band under the window: half a line's height of margin above and below, plus
  // one line spacing for each summary line.
  QImage picture(shown.width(), shown.height() + 2 * margin + step * static_cast<int>(lines.size()),
                 QImage::Format_RGB32);
  // The band takes the window's own background and text colours, so it matches the grabbed image.
  picture.fill(window->palette().color(QPalette::Window));
  QPainter painter(&picture);
  painter.drawImage(0, 0, shown);
  painter.setFont(window->font());
  painter.setPen(window->palette().color(QPalette::WindowText));
  // drawText takes a baseline, so the first line starts one ascent below the band's top margin.
  int baseline = shown.height() + margin + metrics.ascent();
  for (const std::string& line : lines) {
    painter.drawText(margin, baseline, QString::fromStdString(line));
    baseline += step;
  }
  return picture;
}

bool WritePicture(QWidget* window, const std::string& path, std::string* problem,
                  const std::vector<std::string>& lines) {
  QByteArray png;
  QBuffer buffer(&png);
  // The PNG is encoded in memory first, so a failure to encode leaves the file untouched.
  if (!buffer.open(QIODevice::WriteOnly) || !WindowPicture(window, lines).save(&buffer, "PNG")) {
    *problem = "the picture could not be made";
    return false;
  }
  return win32::WriteWholeFile(path, png.toStdString(), problem);
}

bool SaveResults(QWidget* window, const RunResults& results, const QString& pngPath, QString* error) {
  std::string problem;
  // The JSON file is written only after the picture has been saved. Each error names the path that
  // failed.
  if (!WritePicture(window, pngPath.toStdString(), &problem, SummaryLines(results))) {
    *error = pngPath + ": " + QString::fromStdString(problem);
    return false;
  }
  const QString json = ResultsPathBeside(pngPath);
  std::string why;
  if (!results::WriteRunResults(json.toStdString(), results, &why)) {
    *error = json + ": " + QString::fromStdString(why);
    return false;
  }
  return true;
}
