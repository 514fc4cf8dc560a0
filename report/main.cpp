// spindlex-report: reads many results files and says, per drive model, the
// median and spread of each figure and which drives fall behind their
// model's cohort. Exit status 0: none does; 1: a drive falls outside by
// more than the margin, or its latest run did not complete; 2: bad input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "outfile.h"
#include "plot.h"
#include "report.h"
#include "resultsfile.h"

namespace {

// Printed whole for --help and appended to the refusal of an unknown option or of a command line
// without paths, so its option list has to follow the parsing in main.
constexpr const char* kUsage =
    "usage: spindlex-report [--margin PERCENT] [--json] [--plot FILE.png [--model MODEL]] FILE|FOLDER...\n"
    "  Reads results files (and every *.json under the folders), prints a table per drive model and\n"
    "  names each drive that falls behind its model's median by more than PERCENT (default 10).\n"
    "  --json     the report as JSON instead of a table\n"
    "  --plot     draws the curves of one model's drives as a PNG picture\n"
    "  --model    the model to plot (default: the one with the most drives)\n"
    "Exit status: 0 no drive outside, 1 a drive outside or a run that did not complete, 2 bad input.\n";

// Every refusal, of the command line, the input files or the picture, prints one line on standard
// error and ends the program with status 2 at once.
[[noreturn]] void Refuse(const std::string& line) {
  std::fprintf(stderr, "spindlex-report: %s\n", line.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  double margin = 10;
  bool json = false;
  std::string plot, model;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as this option's value and moves i past it, so the loop does not see
    // it again; an option given last, with nothing after it, is refused.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Refuse(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--margin") {
      const std::string text = value();
      char* end = nullptr;
      margin = std::strtod(text.c_str(), &end);
      // strtod must have used the whole text, and the negated comparison also refuses NaN: "7.5"
      // is taken, while "7.5%", "-1", "nan" and "2000" are refused.
      if (text.empty() || *end || !(margin >= 0) || margin > 1000)
        Refuse("--margin: \"" + text + "\" is no percentage");
    } else if (arg == "--plot") {
      plot = value();
    } else if (arg == "--model") {
      model = value();
    } else if (arg.size() > 1 && arg[0] == '-') {
      Refuse("unknown option " + arg + "\n" + kUsage);
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) Refuse(std::string("no results files named\n") + kUsage);
  if (!model.empty() && plot.empty()) Refuse("--model goes with --plot");
  std::string problem;
  // The picture's path is checked before any results file is read, so an unusable one is refused
  // before any report is printed.
  if (!plot.empty() && !results::ResultsPathUsable(plot, &problem)) Refuse(plot + ": " + problem);

  std::vector<std::pair<std::string, RunResults>> runs;
  if (!report::ReadRuns(paths, &runs, &problem)) Refuse(problem);
  const report::Report r = report::Judge(std::move(runs), margin);
  const std::string out = json ? report::Json(r) : report::Text(r);
  std::fwrite(out.data(), 1, out.size(), stdout);

  if (!plot.empty()) {
    const report::Cohort* chosen = nullptr;
    for (const report::Cohort& c : r.cohorts) {
      // Without --model the cohort with the most drives is chosen, and the strict comparison keeps
      // the first of equals; cohorts arrive sorted by model name from Judge. With --model, the
      // cohort of exactly that name is chosen.
      if (model.empty() ? (!chosen || c.drives.size() > chosen->drives.size()) : c.model == model) chosen = &c;
    }
    if (!chosen) Refuse(model.empty() ? "no completed run to plot" : "no completed run of model \"" + model + "\"");
    if (!win32::WriteWholeFile(plot, report::EncodePng(report::PlotCohort(r, *chosen)), &problem)) {
      Refuse(plot + ": the picture was not written: " + problem);
    }
  }
  // Status 1 comes from either list, a drive beyond the margin or a drive whose kept run did not
  // complete; the picture has no bearing on it.
  return r.outside.empty() && r.incomplete.empty() ? 0 : 1;
}
