// What shows the forms to a user: the headless scripted front end or the Qt
// desktop. Exactly one is active per process.
#pragma once

#include <memory>
#include <string>

#include "printable.h"  // OneLine, for the lines a front end writes
#include "vcl.h"

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // A form was created; its components stand as its constructor built them.
  virtual void FormCreated(TForm& form) = 0;
  // A property of an announced form's control changed.
  virtual void Changed(TControl& control, TChange what) = 0;
  // Application's title changed: the name the desktop shows for the program.
  virtual void TitleChanged() {}

  // Handles every pending message once and returns.
  virtual void ProcessMessages() = 0;
  // The message loop; returns once Application is terminated.
  virtual void Run() = 0;
  // `detail`, where not empty, is shown under the text.
  virtual int MessageDlg(const std::string& text, const std::string& detail, TMsgDlgType type,
                         TMsgDlgButtons buttons) = 0;
  // The plain message box, also before any form exists; `detail`, where not
  // empty, is shown under the text.
  virtual int MessageBox(const std::string& text, const std::string& detail, const std::string& caption,
                         unsigned style) = 0;
};

FrontEnd* ActiveFrontEnd();

// For the front ends' message pumps: once SIGINT or SIGTERM has come
// (win32::StopSignal), closes the main form as its user would. During a run
// that asks the run to stop as Cancel does, at every pump until it has;
// after it, that ends the message loop and so the program.
void CloseOnStopSignal();
// Makes the front end active; also answers MessageBoxA through it.
void SetFrontEnd(std::unique_ptr<FrontEnd> frontEnd);
// A fresh Application with no forms (tests).
void ResetApplication();
