/*
 * Sets up in-process test runs. UseMachine clears the front end and program state, then installs a
 * simulated machine with a halt hook. UseScript attaches a headless front end whose transcript is
 * written to an in-memory stream. RunProgram chains these in a temporary working folder, runs
 * SpindlexMain, and collects the transcript and the log file. The transcript buffer and the
 * recorded call list are function-local statics shared by every test, so UseMachine must come
 * before UseScript, because it clears any front end already set.
 */
#include "fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "drive/rerode.h"
#include "frontend.h"
#include "headless.h"
#include "machine.h"
#include "machines.h"
#include "support.h"
#include "system.h"
#include "ui/spindlex.h"
#include "ui/ufg.h"
#include "ui/zodu1.h"

namespace {

// data and size are owned by open_memstream and updated by it; taken counts the bytes
// TakeTranscript has already handed out.
struct TranscriptBuffer {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* file = nullptr;
  std::size_t taken = 0;
};

TranscriptBuffer& Transcript() {
  static TranscriptBuffer buffer;
  return buffer;
}

std::vector<std::string>& Recorded() {
  static std::vector<std::string> calls;
  return calls;
}

void Record(const char* call) { Recorded().emplace_back(call); }

// The program ends its process after a failed run. Inside a test that would
// end the test binary with status 0, which counts as a pass: fail it instead.
void HaltedInsideATest() {
  std::fputs("the program ended the test process (a failed run?)\n", stderr);
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

SimMachine* UseMachine(std::unique_ptr<SimMachine> machine) {
  SetFrontEnd(nullptr);
  ResetProgramState();
  EXPECT_TRUE(machine);
  if (!machine) return nullptr;
  SimMachine* sim = machine.get();
  win32::SetMachine(std::move(machine));
  win32::SetHaltHook(&HaltedInsideATest);
  RerodeStart();
  return sim;
}

SimMachine* UseMachine(const std::string& json) { return UseMachine(testsupport::LoadMachine(json)); }

void UseScript(const std::string& script) {
  TranscriptBuffer& t = Transcript();
  // The old stream is closed before its buffer is freed, since the stream may still update data
  // and size when it closes.
  if (t.file) std::fclose(t.file);
  std::free(t.data);
  t = TranscriptBuffer{};
  t.file = open_memstream(&t.data, &t.size);
  HeadlessLoadResult loaded = MakeHeadlessFrontEndFromText(script, "test.script", t.file);
  ASSERT_TRUE(loaded.frontEnd) << loaded.error;
  SetFrontEnd(std::move(loaded.frontEnd));
}

std::string TakeTranscript() {
  TranscriptBuffer& t = Transcript();
  if (!t.file) return {};
  std::fflush(t.file);
  // Only the unread tail is returned: with size 120 and taken 80, this yields the last 40 bytes
  // and sets taken to 120.
  std::string text(t.data + t.taken, t.size - t.taken);
  t.taken = t.size;
  return text;
}

void CreateWindows() {
  Application->Initialize();
  Application->CreateForm(fm);
  Application->CreateForm(fg);
  fm->Show();
}

CallRecorder::CallRecorder() {
  // Each recorder starts from an empty list, so calls() holds only what ran during its own
  // lifetime.
  Recorded().clear();
  win32::SetCallTrace(&Record);
}

CallRecorder::~CallRecorder() { win32::SetCallTrace(nullptr); }

const std::vector<std::string>& CallRecorder::calls() const { return Recorded(); }

CallHook::CallHook(win32::CallTrace hook) { win32::SetCallTrace(hook); }

CallHook::~CallHook() { win32::SetCallTrace(nullptr); }

ProgramRun RunProgram(const std::string& json, const std::string& script, const std::function<void()>& beforeStart) {
  const testsupport::TempDir folder("spindlex-run");
  EXPECT_FALSE(folder.path().empty());
  auto previous = std::filesystem::current_path();
  // The program writes spindlex.log relative to the working folder, so the log lands in the
  // temporary folder; the previous folder is restored afterwards.
  std::filesystem::current_path(folder.path());
  UseMachine(json);
  if (beforeStart) beforeStart();
  UseScript(script);
  SpindlexMain();
  ProgramRun run;
  run.transcript = TakeTranscript();
  run.log = testsupport::ReadText("spindlex.log");
  std::filesystem::current_path(previous);
  return run;
}

std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    // A trailing piece without CR LF fails the test and is dropped: "a\r\nb" yields {"a"}.
    std::size_t end = log.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF";
    if (end == std::string::npos) break;
    lines.push_back(log.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

Ran RunAndCollect(const std::string& json, const std::string& script) {
  // Results are cleared first so that results from an earlier run are never taken for this one's.
  results::ResetRunResults();
  Ran ran;
  ran.program = RunProgram(json, script);
  const RunResults* latest = results::LatestRunResults();
  EXPECT_NE(latest, nullptr);
  if (latest) ran.results = *latest;
  return ran;
}
