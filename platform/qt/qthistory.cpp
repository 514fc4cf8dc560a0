/*
 * Compares a finished run with an earlier one and shows how far each figure moved. MovementClauses
 * makes one percentage clause per figure the two runs share, and MovementText joins them into a
 * sentence. HistoryNote takes the earlier run when a run starts, either the compare file or the
 * drive's history, and lays that run's curves under the charts. When a completed run ends, it
 * shows the clauses in a small label beside the chart that carries those curves.
 */
#include "qthistory.h"

#include <QPushButton>
#include <charconv>
#include <cmath>

#include "history.h"
#include "qtresults.h"

namespace {

// "+12.3 %", in no locale.
std::string Movement(double now, double earlier) {
  // The change is relative to the earlier value: now 88, earlier 100 gives -12.0. Callers
  // guarantee that earlier is non-zero.
  const double percent = (now - earlier) / earlier * 100;
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, std::fabs(percent), std::chars_format::fixed, 1).ptr;
  // The sign is added after formatting the magnitude, so a small drop that rounds to "0.0" reads
  // "+0.0 %" rather than "-0.0 %".
  return (percent < 0 && std::string(text, end) != "0.0" ? "-" : "+") + std::string(text, end) + " %";
}

}  // namespace

std::vector<std::string> MovementClauses(const RunResults& now, const RunResults& earlier) {
  std::vector<std::string> clauses;
  auto add = [&](const char* figure, const std::optional<double>& a, const std::optional<double>& b) {
    // A figure is skipped when either run lacks it, when either value is not finite, or when the
    // earlier value is zero, since zero cannot be divided by.
    if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b) || *b == 0) return;
    clauses.push_back(std::string(figure) + " " + Movement(*a, *b));
  };
  add("read average", now.ReadAverage, earlier.ReadAverage);
  add("write average", now.WriteAverage, earlier.WriteAverage);
  add("burst", now.BurstKBps, earlier.BurstKBps);
  add("access time", now.AccessTimeMs, earlier.AccessTimeMs);
  if (clauses.empty()) return clauses;
  // Only the first ten characters of the stamp, its date part, are kept.
  const std::string date = earlier.Date.substr(0, 10);
  clauses.push_back(date.empty() ? "since the earlier run" : "since " + date);
  return clauses;
}

std::string MovementText(const RunResults& now, const RunResults& earlier) {
  const std::vector<std::string> clauses = MovementClauses(now, earlier);
  std::string text;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    // The first clause gets no separator, the last (the "since" clause) a space, and the others a
    // comma. Three clauses a, b and c give "a, b c".
    text += (i == 0 ? "" : i + 1 == clauses.size() ? " " : ", ") + clauses[i];
  }
  return text;
}

// The label is a child of the window and stays hidden until a completed run has movements to show.
HistoryNote::HistoryNote(QWidget* window, std::vector<std::pair<const TChart*, ChartWidget*>> charts,
                         const std::optional<RunResults>& compare)
    : window_(window), label_(new QLabel(window)), charts_(std::move(charts)), compare_(compare) {
  label_->setObjectName("historyNote");
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignRight | Qt::AlignBottom);
  QFont font = label_->font();
  font.setPixelSize(10);
  label_->setFont(font);
  label_->hide();
}

void HistoryNote::RunStarting() {
  label_->hide();
  if (compare_) {
    earlier_ = compare_;
    return;  // its curves stand beneath the lines from the start
  }
  const RunResults* earlier = results::EarlierRunOfDrive();
  // The earlier run is copied, so later changes to the history do not affect it. With no earlier
  // run, the underlays are cleared.
  earlier_ = earlier ? std::optional<RunResults>(*earlier) : std::nullopt;
  for (auto& [chart, widget] : charts_) {
    widget->SetUnderlays(earlier_ ? CompareUnderlays(*chart, *earlier_) : std::vector<Underlay>());
  }
}

void HistoryNote::RunEnded(const RunResults& results) {
  const std::vector<std::string> clauses =
      earlier_ && results.End == RunEnd::Completed ? MovementClauses(results, *earlier_) : std::vector<std::string>();
  if (clauses.empty()) {
    label_->hide();
    return;
  }
  // One figure a line; the whole sentence for whoever asks the widget.
  QStringList lines;
  for (const std::string& clause : clauses) lines << QString::fromStdString(clause);
  label_->setText(lines.join('\n'));
  // MovementText is rebuilt from the same two runs, so the label's lines and its accessible name
  // always agree.
  label_->setAccessibleName(QString::fromStdString(MovementText(results, *earlier_)));
  label_->setToolTip(label_->accessibleName());
  Place();
  label_->show();
}

void HistoryNote::Place() {
  // In the column the legend takes right of the chart that shows the
  // earlier run, down to the foot of its back wall: its lines run from the
  // highest on the left, the legend's entries stand above.
  ChartWidget* chart = nullptr;
  for (auto& [model, widget] : charts_) {
    // Prefers a chart that has underlays over one without, and among charts alike in that, the
    // taller one.
    if (!chart || (!widget->Underlays().empty() && chart->Underlays().empty()) ||
        (widget->Underlays().empty() == chart->Underlays().empty() && widget->height() > chart->height())) {
      chart = widget;
    }
  }
  if (!chart) return;
  label_->adjustSize();
  const QRect at = chart->geometry();
  // The label's foot is at 80 % of the chart's height, but never above the chart's top. With top
  // 10, height 200 and a 40-pixel label, the bottom is 170 and the label goes at y 130.
  const int bottom = at.top() + at.height() * 80 / 100;
  label_->move(at.right() - 4 - label_->width(), std::max(at.top(), bottom - label_->height()));
  // Without raising, the chart widget could paint over the label.
  label_->raise();
}
