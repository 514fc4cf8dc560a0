// The results file (SPINDLEX_RESULTS, the history's entries, a saved
// window's results): the record as JSON, written and read by the platform.
// The format is in docs/results-file.md.
#pragma once

#include <string>

#include "results.h"

namespace results {

constexpr int kResultsVersion = 2;

// The record as the results file holds it.
std::string RunResultsJson(const RunResults& results);
// Writes the results file as outfile.h writes every file: a new file beside
// it that then replaces it, so that a file that cannot be written whole
// leaves the old one as it was; no link is followed at its name, and
// nothing but a regular file is replaced. False with the reason.
bool WriteRunResults(const std::string& path, const RunResults& results, std::string* error);
// Reads a results file of either version; false with one line naming the
// file and the problem.
bool ReadRunResults(const std::string& path, RunResults* results, std::string* error);
// The same from the file's text; `name` starts the error line.
bool ParseRunResults(const std::string& text, const std::string& name, RunResults* results, std::string* error);
// Whether a results file may be written at path now (OutputPathProblem):
// its folder exists and is reached by the rule for links, and nothing but a
// regular file stands at its name. False with the problem.
bool ResultsPathUsable(const std::string& path, std::string* problem);

}  // namespace results
