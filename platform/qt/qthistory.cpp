#include "qthistory.h"

#include <QPushButton>
#include <charconv>
#include <cmath>

#include "history.h"
#include "qtresults.h"

namespace {

// "+12.3 %", in no locale.
std::string Movement(double now, double earlier) {
  const double percent = (now - earlier) / earlier * 100;
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, std::fabs(percent), std::chars_format::fixed, 1).ptr;
  return (percent < 0 && std::string(text, end) != "0.0" ? "-" : "+") + std::string(text, end) + " %";
}

}  // namespace

std::string MovementText(const RunResults& now, const RunResults& earlier) {
  std::string text;
  auto add = [&](const char* figure, const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b) || *b == 0) return;
    text += (text.empty() ? "" : ", ") + std::string(figure) + " " + Movement(*a, *b);
  };
  add("read average", now.ReadAverage, earlier.ReadAverage);
  add("write average", now.WriteAverage, earlier.WriteAverage);
  add("burst", now.BurstKBps, earlier.BurstKBps);
  add("access time", now.AccessTimeMs, earlier.AccessTimeMs);
  if (text.empty()) return text;
  const std::string date = earlier.Date.substr(0, 10);
  return text + (date.empty() ? " since the earlier run" : " since " + date);
}

HistoryNote::HistoryNote(QWidget* window, std::vector<std::pair<const TChart*, ChartWidget*>> charts,
                         const std::optional<RunResults>& compare)
    : window_(window), label_(new QLabel(window)), charts_(std::move(charts)), compare_(compare) {
  label_->setObjectName("historyNote");
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  QFont font = label_->font();
  font.setPixelSize(11);
  label_->setFont(font);
  label_->hide();
}

void HistoryNote::RunStarting() {
  label_->hide();
  if (compare_) {
    earlier_ = compare_;
    return;  // its curves stand beneath the lines from the start
  }
  const RunResults* earlier = win32::EarlierRunOfDrive();
  earlier_ = earlier ? std::optional<RunResults>(*earlier) : std::nullopt;
  for (auto& [chart, widget] : charts_) {
    widget->SetUnderlays(earlier_ ? CompareUnderlays(*chart, *earlier_) : std::vector<Underlay>());
  }
}

void HistoryNote::RunEnded(const RunResults& results) {
  const std::string text =
      earlier_ && results.End == RunEnd::Completed ? MovementText(results, *earlier_) : std::string();
  if (text.empty()) {
    label_->hide();
    return;
  }
  label_->setText(QString::fromStdString(text));
  Place();
  label_->show();
}

void HistoryNote::Place() {
  // Under the lowest chart, right of where the summary lines stand, up to
  // the push button that shares their rows.
  QRect lowest;
  for (auto& [chart, widget] : charts_) {
    if (widget->geometry().bottom() > lowest.bottom()) lowest = widget->geometry();
  }
  const int left = lowest.left() + lowest.width() * 37 / 100;
  int right = lowest.right();
  for (QPushButton* button : window_->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
    if (button->geometry().top() > lowest.bottom() && button->geometry().left() > left) {
      right = std::min(right, button->geometry().left() - 6);
    }
    label_->stackUnder(button);
  }
  label_->setFixedWidth(std::max(60, right - left));
  label_->adjustSize();
  label_->move(left, lowest.bottom() + 4);
}
