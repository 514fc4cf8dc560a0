// A front end that records what the component model tells it, in order, and
// answers dialogs as the test says; and a form a test builds its controls on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend.h"
#include "vcl.h"

inline const char* ChangeName(TChange what) {
  switch (what) {
    case TChange::Caption:
      return "Caption";
    case TChange::Visible:
      return "Visible";
    case TChange::Enabled:
      return "Enabled";
    case TChange::Checked:
      return "Checked";
    case TChange::Items:
      return "Items";
    case TChange::ItemIndex:
      return "ItemIndex";
    case TChange::Bounds:
      return "Bounds";
    case TChange::Font:
      return "Font";
  }
  return "?";
}

// Each call as one line: "FormCreated test", "Changed Label1 Caption", ...
struct Recording {
  std::vector<std::string> calls;
  int dialogAnswer = mrNone;  // what MessageDlg returns
  int boxAnswer = 1;          // what MessageBox returns (IDOK)
};

class RecordingFrontEnd : public FrontEnd {
 public:
  explicit RecordingFrontEnd(Recording* into) : into_(into) {}

  void FormCreated(TForm& form) override {
    // The constructor's settings are there when the front end first sees the form.
    into_->calls.push_back("FormCreated " + form.Name() + " \"" + form.Caption() + "\"");
  }
  void Changed(TControl& control, TChange what) override {
    into_->calls.push_back("Changed " + control.Name() + " " + ChangeName(what));
  }
  void TitleChanged() override { into_->calls.push_back("TitleChanged " + Application->Title()); }
  void ProcessMessages() override { into_->calls.push_back("ProcessMessages"); }
  void Run() override { into_->calls.push_back("Run"); }
  int MessageDlg(const std::string& text, const std::string& detail, TMsgDlgType type,
                 TMsgDlgButtons buttons) override {
    into_->calls.push_back(std::string("MessageDlg ") + MsgDlgTypeName(type) + " " + text + " | " + detail + " | " +
                           std::to_string(buttons));
    return into_->dialogAnswer;
  }
  int MessageBox(const std::string& text, const std::string& detail, const std::string& caption,
                 unsigned style) override {
    into_->calls.push_back("MessageBox " + caption + " | " + text + " | " + detail + " | " + std::to_string(style));
    return into_->boxAnswer;
  }

 private:
  Recording* into_;
};

// A form whose constructor gives it a caption, a size and one control of
// each kind; tests add more with Add.
class TestForm : public TForm {
 public:
  TestForm() : TForm("test") {
    SetCaption("Test");
    SetClientSize(400, 300);
    label = Add<TLabel>("Label1");
    label->SetBounds(10, 20, 100, 50);
    label->SetCaption("before");
    button = Add<TButton>("Button1");
    check = Add<TCheckBox>("CheckBox1");
    combo = Add<TComboBox>("ComboBox1");
  }
  using TForm::Add;

  TLabel* label;
  TButton* button;
  TCheckBox* check;
  TComboBox* combo;
};

// A recording front end set for each test, and a fresh Application after it.
class VclTest : public testing::Test {
 protected:
  void SetUp() override { SetFrontEnd(std::make_unique<RecordingFrontEnd>(&recording_)); }
  void TearDown() override {
    SetFrontEnd(nullptr);
    ResetApplication();
  }

  // A TestForm the application has announced, and the calls from here on.
  TestForm* CreateTestForm() {
    TestForm* form = nullptr;
    Application->CreateForm(form);
    recording_.calls.clear();
    return form;
  }
  std::vector<std::string>& Calls() { return recording_.calls; }

  Recording recording_;
};
