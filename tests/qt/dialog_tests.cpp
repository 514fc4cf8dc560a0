// Modal dialogs: icons, buttons and answers; the pictures of the shown windows.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>

#include "qt_fixture.h"

namespace {

using DialogTest = QtFrontEndTest;

// Each case sets answers_.box, which receives the built QMessageBox, records its icon, button
// count and text, and returns the case's answer as the button pressed.
TEST_F(DialogTest, MessageDlgShowsTheTypesIconAndReturnsTheButtonPressed) {
  struct Case {
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    int answer, want;
    QMessageBox::Icon icon;
    int buttonCount;
  } cases[] = {
      {mtInformation, mbYes | mbNo, mrYes, mrYes, QMessageBox::Information, 2},
      {mtInformation, mbYes | mbNo, mrNo, mrNo, QMessageBox::Information, 2},
      {mtError, mbOK, mrOk, mrOk, QMessageBox::Critical, 1},
      {mtWarning, mbOK, mrOk, mrOk, QMessageBox::Warning, 1},
      {mtConfirmation, mbYes | mbNo, mrOk, mrNo, QMessageBox::Question, 2},  // no OK: closed, which is No
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(MsgDlgTypeName(c.type)) + " answered " + std::to_string(c.answer));
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    std::string seen;
    answers_.box = [&](QMessageBox& box) {
      icon = box.icon();
      buttons = static_cast<int>(box.buttons().size());
      seen = box.text().toStdString();
      return c.answer;
    };
    // In the last case, the answer mrOk matches no offered button, and MessageDlg reports mrNo.
    EXPECT_EQ(MessageDlg("Continue?", c.type, c.buttons, 0), c.want);
    EXPECT_EQ(seen, "Continue?");
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(buttons, c.buttonCount);
  }
}

TEST_F(DialogTest, MessageBoxHasTheCaptionAndOkAndTheReasonUnderItsText) {
  QString title, text, reason;
  answers_.box = [&](QMessageBox& box) {
    title = box.windowTitle();
    text = box.text();
    reason = box.informativeText();
    return mrOk;
  };
  // The first argument becomes the box's main text, the second its informative text, and the third
  // the window title.
  EXPECT_EQ(ActiveFrontEnd()->MessageBox("Error opening RERODE.VXD.", "/dev/sdb: cannot be opened", "ZIZADU", 0), mrOk);
  EXPECT_EQ(title, "ZIZADU");
  EXPECT_EQ(text, "Error opening RERODE.VXD.");
  EXPECT_EQ(reason, "/dev/sdb: cannot be opened");
}

TEST(ScreenshotTest, ShownWindowsAreSavedAtThePumpAndWhenHidden) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The variable is set only around MakeQtFrontEnd, so the front end must read it while it is
  // being made.
  qputenv("SPINDLEX_SCREENSHOTS", dir.path().toLocal8Bit());
  int argc = 0;
  SetFrontEnd(MakeQtFrontEnd(argc, nullptr));
  qunsetenv("SPINDLEX_SCREENSHOTS");
  TestForm* form = nullptr;
  Application->CreateForm(form);
  form->Show();
  Application->ProcessMessages();
  // The pump saved the shown form as test.png, at the form's 400 by 300 size.
  QImage shot(dir.filePath("test.png"));
  EXPECT_EQ(shot.size(), QSize(400, 300));
  // Removing the file first shows that hiding writes it again.
  QFile::remove(dir.filePath("test.png"));
  form->Hide();
  EXPECT_TRUE(QFile::exists(dir.filePath("test.png"))) << "its last look, saved as it goes";
  // Clearing the front end and the program state keeps this test's front end out of later tests.
  SetFrontEnd(nullptr);
  ResetProgramState();
}

}  // namespace
