// The scripted front end: its transcript and its script language.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "frontend.h"
#include "headless.h"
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
