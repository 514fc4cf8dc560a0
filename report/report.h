// The fleet report: many results files, the drives they measured grouped
// by model, each model's median and spread of every figure, and the drives
// whose figures fall behind their model's cohort by more than a margin.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "results.h"

namespace report {

// One figure of a run, and which way is better.
struct Figure {
  const char* key;    // as the JSON report names it
  const char* title;  // as the table does
  const char* unit;
  int better;  // +1: higher is better, -1: lower, 0: not judged
  std::optional<double> (*of)(const RunResults&);
};
const std::vector<Figure>& Figures();

// A drive, by its latest run among the files (its latest completed one,
// where there is one).
struct Drive {
  std::string name;   // host:path, as the report shows it
  std::string key;    // what tells it apart (DriveKey, else its name)
  std::string model;  // "(unknown model)" where the file does not say
  std::string file;
  RunResults run;
};

struct Stat {
  int count = 0;
  double median = 0, min = 0, max = 0;
  double spreadPercent = 0;  // (max - min) / median
};

struct Cohort {
  std::string model;
  std::vector<const Drive*> drives;
  std::vector<std::optional<Stat>> stats;  // per figure; none where no drive has it
};

// A figure of a drive worse than its cohort's median by more than the
// margin.
struct Outside {
  const Drive* drive;
  const Figure* figure;
  double value, median, worsePercent;
};

struct Report {
  double marginPercent = 10;
  std::size_t files = 0;
  std::vector<Drive> drives;
  std::vector<Cohort> cohorts;
  std::vector<Outside> outside;
  std::vector<const Drive*> incomplete;  // whose latest run did not complete
};

// Reads the files, and the results files (*.json) under the folders among
// the paths; false with one line naming the file and the problem.
bool ReadRuns(const std::vector<std::string>& paths, std::vector<std::pair<std::string, RunResults>>* runs,
              std::string* problem);
// Groups the runs by drive and model and judges each drive by its cohort.
Report Judge(std::vector<std::pair<std::string, RunResults>> runs, double marginPercent);

std::string Text(const Report& report);
std::string Json(const Report& report);

}  // namespace report
