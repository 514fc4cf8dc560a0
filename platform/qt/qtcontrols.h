// The widgets that show the form library's controls.
#pragma once

#include <QComboBox>
#include <QWidget>
#include <functional>

#include "vcl.h"

// The top-level window of a form: fixed client size, its border style and
// icons as window flags, Enter presses the default button.
class FormWindow : public QWidget {
 public:
  explicit FormWindow(TForm& form);
  TForm& Form() const { return form_; }
  // Caption, size, flags and colour from the model.
  void SyncFromModel();
  // The size the model gives, grown to hold its word-wrapped labels; a
  // sizeable window at least as large as its form's constraints.
  void FitContents();
  // Places the window as the form's Position asks, once, at its first show.
  void PlaceOnFirstShow();
  // The widget of the default button, pressed by Enter; nullptr: none.
  std::function<QWidget*()> defaultButton;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // A user's resize of a sizeable window reaches the form, whose anchored
  // controls follow it.
  void resizeEvent(QResizeEvent* event) override;

 private:
  int ContentHeight() const;
  TForm& form_;
  bool placed_ = false;
};

// A drop-down list that never cuts the part of an entry that tells it from
// the others: the closed box shows the entry cut in its middle where it is
// too long ("(Read/Write) Samsung ... 465.8 GiB, /dev/sda"), with the whole
// entry as its tooltip, and the open list is as wide as its longest entry.
class ElidingComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // The text the closed box shows.
  QString ShownText() const;
  void showPopup() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect TextRect() const;
};

// Creates the widget of a control on its form's window (nullptr: a kind this
// front end does not show) and wires the user's actions to the model.
QWidget* MakeControlWidget(TControl& control, QWidget* parent);
// Brings a control's widget in line with the model after a change.
void UpdateControlWidget(QWidget* widget, TControl& control, TChange what);
