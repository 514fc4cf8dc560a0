// The windows of the forms and the widgets of their controls: made when a
// form is created, kept in line with the model, shown and hidden with it.
#pragma once

#include <QWidget>
#include <map>
#include <utility>
#include <vector>

#include "qtchart.h"
#include "qtcontrols.h"
#include "tee.h"
#include "vcl.h"

class FormWindows {
 public:
  FormWindows() = default;
  FormWindows(const FormWindows&) = delete;
  FormWindows& operator=(const FormWindows&) = delete;
  // The windows go with it (before the application that they need).
  ~FormWindows();

  // Makes the window of a new form and the widgets of its controls, in
  // their tab order, the first focused; not yet shown.
  FormWindow* Create(TForm& form);
  // Shows the window, raised and active, as the form is now.
  void Show(const TForm& form);
  void Hide(const TForm& form);
  // Caption, size, flags and font from the model; a shown window stays shown.
  void Sync(const TForm& form);
  // Brings a control's widget in line with the model after a change.
  void ControlChanged(TControl& control, TChange what);

  FormWindow* WindowOf(const TForm& form) const { return windows_.at(&form); }
  // The widget that shows a control; nullptr: none.
  QWidget* WidgetOf(const TControl* control) const;
  // The widget of the chart a series belongs to; nullptr: none.
  ChartWidget* ChartOf(const TChartSeries& series) const;
  // The charts on a window, with the models they show.
  std::vector<std::pair<const TChart*, ChartWidget*>> ChartsOn(const QWidget* window) const;
  // Every chart's widget, on every window.
  const std::vector<ChartWidget*>& Charts() const { return charts_; }
  const std::map<const TForm*, FormWindow*>& Windows() const { return windows_; }
  // Where a dialog belongs: the active window, else any shown one; nullptr:
  // none.
  QWidget* DialogParent() const;

 private:
  std::map<const TForm*, FormWindow*> windows_;  // deleted by this
  std::map<const TControl*, QWidget*> widgets_;  // owned by their windows
  std::map<const TForm*, QWidget*> defaults_;    // the widget of a form's default button
  std::vector<ChartWidget*> charts_;
};
