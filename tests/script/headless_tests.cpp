// The scripted front end: its transcript and its script language.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "fixture.h"
#include "frontend.h"
#include "headless.h"
#include "script.h"
#include "vcl.h"

TEST(Transcript, EachLineReachesTheOutputAsItIsWritten) {
  // Standard output into a pipe or a file is fully buffered: a run that is
  // killed or hangs must still have left every line it showed.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  std::FILE* out = fdopen(ends[1], "w");
  ASSERT_NE(out, nullptr);
  HeadlessLoadResult loaded = MakeHeadlessFrontEndFromText("", "test.script", out);
  ASSERT_TRUE(loaded.frontEnd) << loaded.error;
  SetFrontEnd(std::move(loaded.frontEnd));
  MessageDlg("first", mtInformation, mbOK, 0);
  MessageDlg("second", mtInformation, mbOK, 0);
  char text[256] = {};
  ssize_t n = read(ends[0], text, sizeof text - 1);
  EXPECT_EQ(std::string(text, n > 0 ? n : 0),
            "dialog mtInformation \"first\" [OK] -> OK\ndialog mtInformation \"second\" [OK] -> OK\n");
  SetFrontEnd(nullptr);
  std::fclose(out);
  close(ends[0]);
}

TEST(Script, ACommentMayFollowAnyAction) {
  struct Case {
    const char* text;
    const char* error;  // "" when the script is accepted
  } cases[] = {
      {"wait Button1 \"&Ok\"   # done", ""},
      {"wait Label3 \"a # b\"# the caption keeps its #", ""},
      {"click Button2 # \"a quote in a comment", ""},
      {"  # a whole line", ""},
      {"wait Label3 \"a # b", "test.script:1: unterminated quote"},
      {"wait Button1 \"&Ok\" done", "test.script:1: wait takes a name and a point count or a quoted caption"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto player = ScriptPlayer::FromText(c.text, "test.script", &error);
    EXPECT_EQ(player != nullptr, *c.error == '\0') << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  std::string error;
  EXPECT_EQ(ScriptPlayer::FromFile("/tmp", &error), nullptr);
  EXPECT_EQ(error, "/tmp: is a directory, not a script");
}

TEST(Script, ANameOfTheWrongKindSaysWhatItNames) {
  ProgramRun run = RunProgram(R"({ "drives": [ { "sectors": 100000 } ] })",
                              "click cbwrite\ncheck Button2\nclick Nothing\nwait Label3 5\n");
  EXPECT_NE(run.transcript.find("script 1: cbwrite is a check box, not a button\n"), std::string::npos)
      << run.transcript;
  EXPECT_NE(run.transcript.find("script 2: Button2 is a button, not a check box\n"), std::string::npos);
  EXPECT_NE(run.transcript.find("script 3: no component Nothing\n"), std::string::npos);
  EXPECT_NE(run.transcript.find("script 4: cannot go on, Label3 is a label, not a series\n"), std::string::npos);
  ProgramRun locked = RunProgram(R"({ "drives": [ { "sectors": 100000 } ] })", "click Button2\nselect 1\n");
  EXPECT_NE(locked.transcript.find("script 2: cbdrive cannot be reached\n"), std::string::npos) << locked.transcript;
  // A wait that can never be met says why when the program falls idle.
  struct Wait {
    const char* script;
    const char* note;
  } waits[] = {
      {"wait Series1 \"x\"", "script 1: cannot go on, Series1 is a series, which has no caption\n"},
      {"wait Nobody 3", "script 1: cannot go on, no component Nobody\n"},
      {"wait Label3 \"x\"", "script 1: cannot go on, the program is idle\n"},
  };
  for (const Wait& w : waits) {
    ProgramRun idle = RunProgram(R"({ "drives": [ { "sectors": 100000 } ] })", w.script);
    EXPECT_NE(idle.transcript.find(w.note), std::string::npos) << idle.transcript;
  }
}

TEST(Script, NotesShowUnprintableBytesEscaped) {
  ProgramRun run = RunProgram(R"({ "drives": [ { "sectors": 100000 } ] })", "click Bu\x01tton\x7f\xff\xc3\xa9\n");
  EXPECT_NE(run.transcript.find("script 1: no component Bu\\x01tton\\x7f\\xff\xc3\xa9\n"), std::string::npos)
      << run.transcript;
}

TEST(Transcript, ANameKeepsItsLineWhateverBytesItHolds) {
  // A drive named with a line feed, a carriage return, an escape sequence
  // and a C1 control. Before, its list line split in two, the second half
  // forging an event, the log's Drive: line held a bare LF and CR, and the
  // terminal got the sequence. The simulated computer names it in one
  // printable line, as this computer does; a name without control bytes
  // stays as it is (the discovery tests).
  const std::string name = "DISK\nlist cbdrive \"forged\"\r\x1b[2J\xc2\x9b";
  const std::string shown = R"(DISK\nlist cbdrive "forged"\r\x1b[2J\xc2\x9b)";
  ProgramRun run = RunProgram(testsupport::OneDrive(testsupport::DriveSpec(4259840).Identifier(name)),
                              "click Button2\nwait Button1 \"&Ok\"\n");
  EXPECT_NE(run.transcript.find("list cbdrive \"(Read/Write) " + shown + "\"\n"), std::string::npos) << run.transcript;
  EXPECT_EQ(run.transcript.find("\nlist cbdrive \"forged\""), std::string::npos);
  EXPECT_EQ(run.transcript.find_first_of("\r\x1b"), std::string::npos);
  EXPECT_EQ(run.transcript.find("\xc2\x9b"), std::string::npos);
  std::vector<std::string> lines = LogLines(run.log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Drive: " + shown);

  // Whatever the program itself quotes is kept on its line too.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  HeadlessLoadResult loaded = MakeHeadlessFrontEndFromText("", "test.script", out);
  ASSERT_TRUE(loaded.frontEnd) << loaded.error;
  SetFrontEnd(std::move(loaded.frontEnd));
  MessageDlg("Error writing a\nb\x1b]0;title\x07.", mtError, mbOK, 0);
  std::rewind(out);
  char text[256] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(text, n), R"(dialog mtError "Error writing a\nb\x1b]0;title\x07." [OK] -> OK)"
                                  "\n");
}
