// The process entry. The platform decides here, once, which computer the
// program runs on and which front end shows it; a bad setting stops the
// process before anything is opened, with one line and exit status 2.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "frontend.h"
#include "headless.h"
#include "history.h"
#include "host.h"
#include "machine.h"
#include "metrics.h"
#include "outfile.h"
#include "resultsfile.h"
#include "sim.h"
#include "system.h"
#include "ui/spindlex.h"
#ifdef SPINDLEX_QT
#include "qtload.h"
#endif

namespace {

// The line names what the user gave (a path, a script's word, a machine
// file's key): whatever bytes those hold, it stays one readable line.
[[noreturn]] void Refuse(const std::string& line) {
  std::fprintf(stderr, "spindlex: %s\n", OneLine(line).c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // SIGINT and SIGTERM are noted from the start; the front end, made below,
  // closes the main window at its message pump as its user would.
  win32::CatchStopSignals();
  const char* machineFile = std::getenv("SPINDLEX_MACHINE");
  std::unique_ptr<win32::Machine> machine;
  if (machineFile && *machineFile) {
    SimLoadResult sim = LoadMachineFile(machineFile);
    if (!sim.machine) Refuse(sim.error);
    machine = std::move(sim.machine);
  } else {
    HostLoadResult host = MakeHostMachine(std::getenv("SPINDLEX_DEVICES"));
    if (!host.machine) Refuse(host.error);
    machine = std::move(host.machine);
  }

  // The results file is written after every run: a path that can never
  // take it is refused now rather than after a long run.
  if (const char* results = std::getenv("SPINDLEX_RESULTS"); results && *results) {
    std::string problem;
    if (!results::ResultsPathUsable(results, &problem))
      Refuse(std::string("SPINDLEX_RESULTS: ") + results + ": " + problem);
  }

  // Completed runs are kept per drive. A folder named outright is made
  // where missing and must take files; the default one is made when the
  // first run is filed.
  const char* history = std::getenv("SPINDLEX_HISTORY");
  const std::string historyFolder = results::HistoryFolderFor(history);
  if (history && *history && !historyFolder.empty()) {
    std::string problem;
    if (win32::MakeFolders(historyFolder, 0700, &problem)) problem = win32::OutputFolderProblem(historyFolder);
    if (!problem.empty()) Refuse(std::string("SPINDLEX_HISTORY: ") + history + ": " + problem);
  }
  results::KeepHistoryIn(historyFolder);
  // Every run's figures for Prometheus, checked as the results file is.
  if (const char* metrics = std::getenv("SPINDLEX_METRICS"); metrics && *metrics) {
    std::string problem;
    if (!results::ResultsPathUsable(metrics, &problem))
      Refuse(std::string("SPINDLEX_METRICS: ") + metrics + ": " + problem);
    results::WriteMetricsTo(metrics);
  }

  const char* ui = std::getenv("SPINDLEX_UI");
  std::unique_ptr<FrontEnd> frontEnd;
  if (ui && std::strcmp(ui, "headless") == 0) {
    HeadlessLoadResult headless = MakeHeadlessFrontEnd(std::getenv("SPINDLEX_SCRIPT"), stdout);
    if (!headless.frontEnd) Refuse(headless.error);
    frontEnd = std::move(headless.frontEnd);
  } else if (ui && *ui && std::strcmp(ui, "qt") != 0) {
    Refuse(std::string("SPINDLEX_UI: unknown front end \"") + ui + "\" (headless or qt)");
  } else {
#ifdef SPINDLEX_QT
    auto set = [](const char* name) { return std::getenv(name) && *std::getenv(name); };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
      Refuse("no display to open the windows on: set DISPLAY, or SPINDLEX_UI=headless with a SPINDLEX_SCRIPT");
    }
    // Pictures go into a folder that is there and takes files, found by the
    // same rule for links as every file the program writes.
    if (const char* shots = std::getenv("SPINDLEX_SCREENSHOTS"); shots && *shots) {
      const std::string problem = win32::OutputFolderProblem(shots);
      if (!problem.empty()) Refuse(std::string("SPINDLEX_SCREENSHOTS: ") + shots + ": " + problem);
    }
    std::string error;
    std::unique_ptr<ScriptPlayer> script;
    if (const char* path = std::getenv("SPINDLEX_SCRIPT"); path && *path) {
      script = ScriptPlayer::FromFile(path, &error);
      if (!script) Refuse(error);
    }
    // An earlier run's results to draw beneath the live curves.
    std::optional<RunResults> compare;
    if (const char* path = std::getenv("SPINDLEX_COMPARE"); path && *path) {
      compare.emplace();
      if (!results::ReadRunResults(path, &*compare, &error)) Refuse("SPINDLEX_COMPARE: " + error);
    }
    frontEnd = LoadQtFrontEnd(argc, argv, std::move(script), std::move(compare), &error);
    if (!frontEnd) Refuse("the Qt front end cannot be loaded: " + error + "; SPINDLEX_UI=headless runs without it");
#else
    (void)argc;
    (void)argv;
    Refuse("SPINDLEX_UI: this build has no Qt front end; use SPINDLEX_UI=headless");
#endif
  }

  win32::SetMachine(std::move(machine));
  SetFrontEnd(std::move(frontEnd));
  win32::RunUnitStarts();
  win32::Halt(SpindlexMain());
}
