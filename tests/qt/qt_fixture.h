// A fresh Qt front end and Application per test, and ways to reach the
// widgets that show a form's components.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

#include "frontend.h"
#include "qtcontrols.h"
#include "qtfrontend.h"
#include "ui/spindlex.h"

// Answers the front end's modal dialogs as their user would, once each is
// shown and its own loop runs: a message box with the button `box` names
// (mrYes, mrNo, mrOk, mrCancel; any other answer closes it, as its close box
// does), the save dialog with the path `savePath` gives for the one it
// offers (empty: Cancel). A dialog without its function waits for a user.
class DialogAnswers : public QObject {
 public:
  DialogAnswers() { QApplication::instance()->installEventFilter(this); }
  ~DialogAnswers() override { QApplication::instance()->removeEventFilter(this); }
  std::function<int(QMessageBox& box)> box;
  std::function<std::string(const std::string& offered)> savePath;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    if (auto* shown = qobject_cast<QMessageBox*>(watched); shown && box) {
      QTimer::singleShot(0, shown, [this, shown] { Press(*shown, box(*shown)); });
    } else if (auto* dialog = qobject_cast<QFileDialog*>(watched); dialog && savePath) {
      QTimer::singleShot(0, dialog, [this, dialog] {
        const QStringList offered = dialog->selectedFiles();
        const std::string path = savePath(offered.isEmpty() ? "" : offered.front().toStdString());
        if (path.empty()) {
          dialog->reject();
          return;
        }
        dialog->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(dialog)->accept();  // as its Save button does
      });
    }
    return false;
  }

 private:
  static void Press(QMessageBox& shown, int answer) {
    const QMessageBox::StandardButton button = answer == mrYes      ? QMessageBox::Yes
                                               : answer == mrNo     ? QMessageBox::No
                                               : answer == mrOk     ? QMessageBox::Ok
                                               : answer == mrCancel ? QMessageBox::Cancel
                                                                    : QMessageBox::NoButton;
    if (QAbstractButton* pressed = shown.button(button)) {
      pressed->click();
    } else {
      shown.close();
    }
  }
};

class QtFrontEndTest : public testing::Test {
 protected:
  void SetUp() override { SetFrontEnd(MakeQtFrontEnd(argc_, nullptr)); }
  void TearDown() override {
    SetFrontEnd(nullptr);
    ResetProgramState();
  }

  template <class T>
  static T* Create() {
    T* form = nullptr;
    Application->CreateForm(form);
    return form;
  }

  static FormWindow* WindowOf(const TForm& form) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* window = dynamic_cast<FormWindow*>(w);
      if (window && &window->Form() == &form) return window;
    }
    return nullptr;
  }

  template <class W = QWidget>
  static W* WidgetOf(const TForm& form, const std::string& name) {
    FormWindow* window = WindowOf(form);
    return window ? window->findChild<W*>(QString::fromStdString(name)) : nullptr;
  }

  DialogAnswers answers_;

 private:
  int argc_ = 0;
};

// A form of our own that exposes Add for building test layouts.
class TestForm : public TForm {
 public:
  TestForm() : TForm("test") { SetClientSize(400, 300); }
  using TForm::Add;
  template <class T>
  T* Put(const std::string& name, int left, int top, int width, int height) {
    T* c = Add<T>(name);
    c->SetBounds(left, top, width, height);
    return c;
  }
};

// Pixels of img inside rect that are close to colour.
inline int CountColour(const QImage& img, QColor colour, QRect rect = {}) {
  if (rect.isNull()) rect = img.rect();
  int n = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
          std::abs(c.blue() - colour.blue()) < 40) {
        ++n;
      }
    }
  }
  return n;
}
