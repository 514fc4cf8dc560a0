/*
 * Builds and keeps the Qt windows of the program's forms: Create makes a FormWindow for a form and
 * a widget for each control that MakeControlWidget renders, and records them in maps keyed by the
 * model objects. Later calls go through these maps: Show, Hide and Sync act on a form's window,
 * ControlChanged forwards a model change to its control's widget, and the chart lookups serve the
 * results code. Create must come first for each form, since WindowOf uses map::at and throws for a
 * form it does not know.
 */
#include "qtwindows.h"

#include <QApplication>
#include <QPushButton>
#include <algorithm>

FormWindows::~FormWindows() {
  // Only the windows are deleted here; the widgets in widgets_ are their children and go with
  // them.
  for (auto& [form, window] : windows_) delete window;
}

FormWindow* FormWindows::Create(TForm& form) {
  auto* window = new FormWindow(form);
  window->setObjectName(QString::fromStdString(form.Name()));
  windows_[&form] = window;
  std::vector<std::pair<int, QWidget*>> tabbing;
  for (const auto& component : form.Components()) {
    auto* control = dynamic_cast<TControl*>(component.get());
    if (!control) continue;
    QWidget* w = MakeControlWidget(*control, window);
    if (!w) continue;
    w->setObjectName(QString::fromStdString(control->Name()));
    widgets_[control] = w;
    if (auto* chart = dynamic_cast<ChartWidget*>(w)) charts_.push_back(chart);
    // A later default button on the same form replaces an earlier one.
    if (auto* button = dynamic_cast<TButton*>(control); button && button->Default()) defaults_[&form] = w;
    // Controls with a negative tab order are left out of the tab chain.
    if (control->TabOrder() >= 0) tabbing.push_back({control->TabOrder(), w});
  }
  // Labels lie beneath push buttons, as on the platform the forms were
  // made for: a label whose text runs on never covers a button or takes
  // its clicks.
  for (QPushButton* button : window->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) button->raise();
  // stable_sort keeps component order among equal tab orders: orders 1, 0, 1 give the second
  // control, then the first, then the third.
  std::stable_sort(tabbing.begin(), tabbing.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tabbing.size(); ++i) QWidget::setTabOrder(tabbing[i - 1].second, tabbing[i].second);
  if (!tabbing.empty()) tabbing.front().second->setFocus();
  // Captures this and the form, so it is valid only while both live; it looks the default up each
  // time it is called.
  window->defaultButton = [this, &form]() -> QWidget* {
    auto it = defaults_.find(&form);
    return it == defaults_.end() ? nullptr : it->second;
  };
  return window;
}

void FormWindows::Show(const TForm& form) {
  FormWindow* window = WindowOf(form);
  window->SyncFromModel();
  window->PlaceOnFirstShow();
  window->show();
  window->raise();
  window->activateWindow();
}

void FormWindows::Hide(const TForm& form) { WindowOf(form)->hide(); }

void FormWindows::Sync(const TForm& form) {
  FormWindow* window = WindowOf(form);
  bool shown = window->isVisible();
  window->SyncFromModel();
  // A window that was visible before the sync is shown again, in case SyncFromModel leaves it
  // hidden.
  if (shown) window->show();
}

void FormWindows::ControlChanged(TControl& control, TChange what) {
  if (QWidget* widget = WidgetOf(&control)) UpdateControlWidget(widget, control, what);
}

QWidget* FormWindows::WidgetOf(const TControl* control) const {
  auto it = widgets_.find(control);
  return it == widgets_.end() ? nullptr : it->second;
}

ChartWidget* FormWindows::ChartOf(const TChartSeries& series) const {
  // The cast relies on a chart's widget being a ChartWidget; a chart without a widget gives
  // nullptr.
  return static_cast<ChartWidget*>(WidgetOf(series.ParentChart()));
}

std::vector<std::pair<const TChart*, ChartWidget*>> FormWindows::ChartsOn(const QWidget* window) const {
  std::vector<std::pair<const TChart*, ChartWidget*>> charts;
  for (auto& [control, widget] : widgets_) {
    auto* chart = dynamic_cast<ChartWidget*>(widget);
    // Only charts whose top-level window is the given one are kept, paired with the chart control
    // they show.
    if (chart && chart->window() == window) charts.push_back({static_cast<const TChart*>(control), chart});
  }
  return charts;
}

QWidget* FormWindows::DialogParent() const {
  if (QWidget* w = QApplication::activeWindow()) return w;
  for (auto& [form, window] : windows_) {
    // With no active window, the first visible one in map order is used.
    if (window->isVisible()) return window;
  }
  return nullptr;
}
