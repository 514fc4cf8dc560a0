// The whole program in this process, headless, on a simulated computer: the
// input is a machine file and a script, the script after the first line that
// holds only "---". Whatever they say, a run ends: the program ends itself
// (its halt comes back here) or the script's end closes the main window.
// The computer keeps its virtual clock whatever the file says, and files
// that name image files are passed over: nothing of this computer is
// opened. Large media are passed over too, for speed: a run's cost grows
// with its drive, the plan's logic does not.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "drive/rerode.h"
#include "frontend.h"
#include "headless.h"
#include "machine.h"
#include "sim.h"
#include "system.h"
#include "ui/spindlex.h"
#include "ui/ufg.h"
#include "ui/zodu1.h"

namespace {

constexpr std::int64_t kMostMediumBytes = std::int64_t{1} << 30;

struct Halted {};

[[noreturn]] void ComeBack() { throw Halted{}; }

bool Small(const sim::DriveConfig& d) { return d.image.empty() && d.sectors <= kMostMediumBytes / d.sectorSize; }

// The program writes spindlex.log into its working folder: each run works
// in a folder of its own, in memory where there is a memory file system,
// and the harness comes back to the folder it was started in, where
// libFuzzer reads its folders and writes what it finds.
struct Folders {
  std::string run;
  int started = -1;
};

Folders& F() {
  static Folders folders;
  return folders;
}

// Makes a fresh program, as a process starts it, on this machine and front end.
void Start(std::unique_ptr<SimMachine> machine, std::unique_ptr<FrontEnd> frontEnd) {
  SetFrontEnd(nullptr);
  ResetApplication();
  fm = nullptr;
  fg = nullptr;
  ReturnWindow = nullptr;
  win32::SetMachine(std::move(machine));
  win32::SetHaltHook(&ComeBack);
  Drives = DriveTable{};
  RerodeStart();
  SetFrontEnd(std::move(frontEnd));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  F().run = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/spindlex-fuzz-XXXXXX");
  F().started = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!mkdtemp(F().run.data()) || F().started < 0) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(F().run, ec);
  });
  unsetenv("SPINDLEX_RESULTS");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.rfind("---\n", 0) == 0 ? 0 : input.find("\n---\n");
  const std::string machineText = split == std::string::npos ? input : input.substr(0, split);
  const std::string script = split == std::string::npos ? "" : input.substr(input.find("---\n", split) + 4);

  sim::MachineConfig config;
  std::string error;
  if (!sim::ParseMachineText(machineText, "/nonexistent/spindlex-fuzz", &config, &error)) return 0;
  bool small = true;
  for (const auto& d : config.drives) small = small && Small(d);
  for (const auto& [letter, d] : config.floppies) small = small && Small(d);
  for (const auto& [letter, d] : config.cdroms) small = small && Small(d);
  for (const auto& u : config.portDriver.units) small = small && Small(u.drive);
  if (!small) return 0;
  config.realClock = false;
  auto machine = std::make_unique<SimMachine>(config);
  if (!machine->OpenMedia().empty()) return 0;

  // SPINDLEX_FUZZ_TRANSCRIPT=/dev/stderr shows what a run did, for a find.
  static std::FILE* transcript = [] {
    const char* to = std::getenv("SPINDLEX_FUZZ_TRANSCRIPT");
    return std::fopen(to && *to ? to : "/dev/null", "w");
  }();
  HeadlessLoadResult headless = MakeHeadlessFrontEndFromText(script, "fuzz.script", transcript);
  if (!headless.frontEnd) return 0;

  if (chdir(F().run.c_str()) != 0) std::abort();
  Start(std::move(machine), std::move(headless.frontEnd));
  try {
    SpindlexMain();
  } catch (const Halted&) {
  }
  SetFrontEnd(nullptr);
  ResetApplication();
  fm = nullptr;
  fg = nullptr;
  win32::SetHaltHook(nullptr);
  if (fchdir(F().started) != 0) std::abort();
  return 0;
}
