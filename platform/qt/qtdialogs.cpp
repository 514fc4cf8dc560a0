/*
 * Shows the program's message dialogs as modal Qt message boxes. MessageDlg and MessageBox build
 * the box and record which Qt button stands for which result value, and Exec runs it and turns the
 * button that was pressed back into that value. With a script, Exec queues a click that plays the
 * script's next answer inside the box's own loop.
 */
#include "qtdialogs.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTimer>

namespace {

// mtCustom falls through to the application's title.
QString Title(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return "Warning";
    case mtError:
      return "Error";
    case mtInformation:
      return "Information";
    case mtConfirmation:
      return "Confirm";
    case mtCustom:
      break;
  }
  return QString::fromStdString(Application->Title());
}

// mtCustom gets no icon.
QMessageBox::Icon Icon(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return QMessageBox::Warning;
    case mtError:
      return QMessageBox::Critical;
    case mtInformation:
      return QMessageBox::Information;
    case mtConfirmation:
      return QMessageBox::Question;
    case mtCustom:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

Dialogs::Dialogs(ScriptPlayer* script, std::function<QWidget*()> parent)
    : script_(script), parent_(std::move(parent)) {}

int Dialogs::MessageDlg(const std::string& text, const std::string& detail, TMsgDlgType type, TMsgDlgButtons buttons) {
  QMessageBox box(Icon(type), Title(type), QString::fromStdString(text), QMessageBox::NoButton, parent_());
  if (!detail.empty()) box.setInformativeText(QString::fromStdString(detail));
  std::map<int, QAbstractButton*> byResult;
  if (buttons & mbYes) byResult[mrYes] = box.addButton(QMessageBox::Yes);
  if (buttons & mbNo) byResult[mrNo] = box.addButton(QMessageBox::No);
  if (buttons & mbOK) byResult[mrOk] = box.addButton(QMessageBox::Ok);
  if (buttons & mbCancel) byResult[mrCancel] = box.addButton(QMessageBox::Cancel);
  // A dialog asked for with no buttons still gets OK, so that there is always something to close
  // it with.
  if (byResult.empty()) byResult[mrOk] = box.addButton(QMessageBox::Ok);
  // Closing the dialog answers No where it asks, else Cancel or OK.
  int escape = byResult.count(mrNo) ? mrNo : byResult.count(mrCancel) ? mrCancel : byResult.begin()->first;
  // Without Yes, No or Cancel, the escape answer is the lowest result value present, because the
  // map's keys are ordered.
  box.setEscapeButton(byResult[escape]);
  // addButton with a standard button returns a QPushButton, so the cast holds.
  if (buttons & mbYes) box.setDefaultButton(static_cast<QPushButton*>(byResult[mrYes]));
  return Exec(box, byResult, escape);
}

int Dialogs::MessageBox(const std::string& text, const std::string& detail, const std::string& caption) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::NoButton, parent_());
  if (!detail.empty()) box.setInformativeText(QString::fromStdString(detail));
  std::map<int, QAbstractButton*> byResult{{mrOk, box.addButton(QMessageBox::Ok)}};
  box.setEscapeButton(byResult[mrOk]);
  return Exec(box, byResult, mrOk);
}

// TakeAnswer consumes one queued answer for each dialog shown.
int Dialogs::Exec(QMessageBox& box, const std::map<int, QAbstractButton*>& byResult, int escape) {
  if (script_) {
    // Answered once the dialog's own loop runs, as a user would; with no
    // answer queued, or one the dialog has no button for, it is closed.
    const int scripted = script_->TakeAnswer();
    // The timer is parented to the box, so it cannot fire after the box is gone. Capturing
    // byResult by reference is valid only because box.exec() below blocks until the click.
    QTimer::singleShot(0, &box, [&byResult, escape, scripted] {
      auto it = byResult.find(scripted != mrNone ? scripted : escape);
      (it != byResult.end() ? it->second : byResult.at(escape))->click();
    });
  }
  box.exec();
  // If the box was closed without a button, clickedButton matches none of the buttons and the
  // escape answer is returned.
  for (auto& [result, button] : byResult) {
    if (box.clickedButton() == button) return result;
  }
  return escape;
}
