// The message dialogs and boxes the program shows, as modal Qt message boxes
// over the active window. A script's queued answers close them as its user
// would.
#pragma once

#include <QMessageBox>
#include <functional>
#include <map>
#include <string>

#include "script.h"
#include "vcl.h"

class Dialogs {
 public:
  // script: whose queued answers close the dialogs (nullptr: the user
  // answers); parent: the window a dialog belongs to (nullptr: none).
  Dialogs(ScriptPlayer* script, std::function<QWidget*()> parent);

  // The form library's dialog: the type's icon and title, the buttons asked
  // for (OK where none), Yes the default. Closing it answers No where it
  // asks, else Cancel or OK.
  int MessageDlg(const std::string& text, const std::string& detail, TMsgDlgType type, TMsgDlgButtons buttons);
  // The plain box: the caption, the text and OK.
  int MessageBox(const std::string& text, const std::string& detail, const std::string& caption);

 private:
  // Shows the box until a button is pressed or it is closed (escape);
  // returns the answer of that button.
  int Exec(QMessageBox& box, const std::map<int, QAbstractButton*>& byResult, int escape);

  ScriptPlayer* script_;
  std::function<QWidget*()> parent_;
};
