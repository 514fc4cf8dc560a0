// The whole program in this process, headless, on a simulated computer: the
// input is a machine file and a script, the script after the first line that
// holds only "---". Whatever they say, a run ends: the program ends itself
// (its halt comes back here) or the script's end closes the main window;
// every line of its transcript and log is one printable line, and the
// processor load it logs lies within 0 to 100 %.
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
#include <fstream>
#include <iterator>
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

void Check(bool ok) {
  if (!ok) std::abort();
}

// No byte of the transcript but its line ends is a control.
void CheckTranscript(const std::string& transcript) {
  for (char c : transcript) Check(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F));
}

// Every line of the log ends with CR LF and holds no other; the load is a share.
void CheckLog(const std::string& log) {
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = log.find("\r\n", start);
    Check(end != std::string::npos);
    const std::string line = log.substr(start, end - start);
    Check(line.find_first_of("\r\n") == std::string::npos);
    if (line.rfind("CPU utilization: ", 0) == 0 && line != "CPU utilization: not measurable") {
      const double percent = std::strtod(line.c_str() + 17, nullptr);
      Check(percent >= 0 && percent <= 100);
    }
    start = end + 2;
  }
}

// Makes a fresh program, as a process starts it, on this machine and front end.
void Start(std::unique_ptr<SimMachine> machine, std::unique_ptr<FrontEnd> frontEnd) {
  SetFrontEnd(nullptr);
  ResetProgramState();
  win32::SetMachine(std::move(machine));
  win32::SetHaltHook(&ComeBack);
  RerodeStart();
  SetFrontEnd(std::move(frontEnd));
}

}  // namespace

// The counting thread of a run is started detached; stopped, it may still be
// on its way out when the leak check looks, holding the record of its
// thread-local machine that the C library frees as it ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:__cxa_thread_atexit_impl\n"; }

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

  char* transcriptText = nullptr;
  std::size_t transcriptSize = 0;
  std::FILE* transcript = open_memstream(&transcriptText, &transcriptSize);
  HeadlessLoadResult headless = MakeHeadlessFrontEndFromText(script, "fuzz.script", transcript);
  if (!headless.frontEnd) {
    std::fclose(transcript);
    std::free(transcriptText);
    return 0;
  }

  Check(chdir(F().run.c_str()) == 0);
  std::remove("spindlex.log");
  Start(std::move(machine), std::move(headless.frontEnd));
  try {
    SpindlexMain();
  } catch (const Halted&) {
  }
  SetFrontEnd(nullptr);
  ResetProgramState();
  win32::SetHaltHook(nullptr);
  std::fclose(transcript);
  const std::string text(transcriptText, transcriptSize);
  std::free(transcriptText);
  // SPINDLEX_FUZZ_TRANSCRIPT=/dev/stderr shows what a run did, for a find.
  if (const char* to = std::getenv("SPINDLEX_FUZZ_TRANSCRIPT"); to && *to) {
    if (std::FILE* shown = std::fopen(to, "a")) {
      std::fwrite(text.data(), 1, text.size(), shown);
      std::fclose(shown);
    }
  }
  CheckTranscript(text);
  std::ifstream log("spindlex.log", std::ios::binary);
  CheckLog(std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()));
  Check(fchdir(F().started) == 0);
  return 0;
}
