// Every completed run is kept in a history, one folder per drive, so that
// the next run of the same drive can be shown beside it without the user
// keeping files (SPINDLEX_HISTORY; docs/results-file.md):
//
//   HISTORY/KEY/20261212T140327Z.json
//
// KEY is the drive's key (DriveKey) made a file name; each entry is a
// results file, named by the date its run ended, written as outfile.h
// writes every file.
#pragma once

#include <string>

#include "results.h"

namespace results {

// The history folder a setting names: the folder itself; "off": none ("");
// unset or empty: spindlex/history under $XDG_DATA_HOME (an absolute path),
// else under ~/.local/share.
std::string HistoryFolderFor(const char* setting);

// The folder completed runs are filed in from now on; "": none. The
// platform sets it at start (tests: none unless they set one).
void KeepHistoryIn(const std::string& folder);
const std::string& HistoryFolder();

// The name of a drive's folder in the history: its key with every byte but
// letters, digits, '-', '_' and a '.' that does not come first as %XX, cut
// at 200 bytes with a hash of the whole key after it.
std::string HistoryFolderName(const std::string& key);

// Files a run in the drive's folder of the history (made, mode 0700, where
// missing); false with the problem. *entry: the file written.
bool FileInHistory(const std::string& history, const RunResults& run, std::string* entry, std::string* problem);
// The latest run filed for the drive; false when there is none that reads.
bool LatestInHistory(const std::string& history, const std::string& key, RunResults* run);

// The drive's latest filed run as it was when the run now going started
// (RunStarting); nullptr when none was found or no history is kept.
const RunResults* EarlierRunOfDrive();
// Looks up the drive's latest run now and keeps it as the earlier run;
// with an empty key, forgets it.
void FindEarlierRun(const std::string& key);

}  // namespace results
