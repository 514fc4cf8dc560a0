// Dialogs and message boxes: the front end's answer, or the model's own
// without a front end.
#include "recording_frontend.h"
#include "windows.h"

namespace {

using VclDialogs = VclTest;

TEST_F(VclDialogs, MessageDlgShowsWhatItIsGivenAndReturnsTheFrontEndsAnswer) {
  for (int answer : {mrYes, mrNo, mrOk, mrCancel}) {
    SCOPED_TRACE(answer);
    recording_.dialogAnswer = answer;
    Calls().clear();
    EXPECT_EQ(MessageDlg("Continue?", "the drive", mtConfirmation, mbYes | mbNo, 0), answer);
    EXPECT_EQ(MessageDlg("Done.", mtInformation, mbOK, 0), answer);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"MessageDlg mtConfirmation Continue? | the drive | 3",
                                                 "MessageDlg mtInformation Done. |  | 4"}));
  }
}

// With no front end nobody can confirm: a question is answered No, so the
// program goes on without what it asked for; a notice is acknowledged.
TEST(VclDialogsWithoutAFrontEnd, AnswerNoToAQuestionAndOkToANotice) {
  SetFrontEnd(nullptr);
  struct Case {
    TMsgDlgButtons buttons;
    int answer;
  } cases[] = {{mbOK, mrOk}, {mbOK | mbCancel, mrOk}, {mbYes | mbNo, mrNo}};
  for (const Case& c : cases) {
    EXPECT_EQ(MessageDlg("?", mtConfirmation, c.buttons, 0), c.answer) << c.buttons;
    EXPECT_EQ(MessageDlg("?", "detail", mtWarning, c.buttons, 0), c.answer) << c.buttons;
  }
}

// The kernel's message boxes go to the front end while one is set, and to
// standard error once none is.
TEST_F(VclDialogs, MessageBoxesGoThroughTheFrontEndWhileOneIsSet) {
  recording_.boxAnswer = 7;
  EXPECT_EQ(MessageBoxDetailA(0, "text", "detail", "caption", MB_OK), 7);
  EXPECT_EQ(MessageBoxA(0, "plain", "caption", MB_OK), 7);
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"MessageBox caption | text | detail | 0", "MessageBox caption | plain |  | 0"}));

  Recording next;
  SetFrontEnd(std::make_unique<RecordingFrontEnd>(&next));
  next.boxAnswer = 3;
  EXPECT_EQ(MessageBoxA(0, "to the new one", "caption", MB_OK), 3);
  EXPECT_EQ(next.calls.size(), 1u);

  SetFrontEnd(nullptr);
  Calls().clear();
  next.calls.clear();
  EXPECT_EQ(MessageBoxA(0, "nobody sees this box", "caption", MB_OK), IDOK);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(next.calls.empty());
}

}  // namespace
