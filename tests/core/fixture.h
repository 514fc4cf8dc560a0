// A simulated computer and a scripted front end for in-process tests of the
// program's own code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hooks.h"
#include "machines.h"
#include "results.h"
#include "sim.h"
#include "support.h"

// Makes the machine of `json` active, with a fresh kernel, drive module and
// application; runs the drive module's start step. Fails the test on a bad file.
// A program that ends itself (a failed run) ends the test process with status 1.
SimMachine* UseMachine(const std::string& json);
// The same with a machine of the test's own (testsupport::LoadMachine<M>:
// a SimMachine that changes some of its behaviour).
SimMachine* UseMachine(std::unique_ptr<SimMachine> machine);
// A headless front end with this script; its transcript is kept in memory.
void UseScript(const std::string& script);
// The transcript so far, emptied.
std::string TakeTranscript();
// Creates the two windows as start-up does (after discovery).
void CreateWindows();

// The whole program on `json` with this script, in a fresh working folder:
// the transcript and the log file ("<no log>" when there is none).
struct ProgramRun {
  std::string transcript;
  std::string log;
};
// `beforeStart` runs once the machine is active, before start-up.
ProgramRun RunProgram(const std::string& json, const std::string& script,
                      const std::function<void()>& beforeStart = {});
// The whole program as RunProgram runs it, and the results it handed over
// (the test fails where it handed over none).
struct Ran {
  ProgramRun program;
  RunResults results;
};
Ran RunAndCollect(const std::string& json, const std::string& script);
// The lines of a log (CR LF endings checked and removed).
std::vector<std::string> LogLines(const std::string& log);

// Records the kernel and form-library calls in order while alive.
class CallRecorder {
 public:
  CallRecorder();
  ~CallRecorder();
  const std::vector<std::string>& calls() const;
};

// Passes the name of every kernel call to `hook` while alive.
class CallHook {
 public:
  explicit CallHook(win32::CallTrace hook);
  ~CallHook();
};
