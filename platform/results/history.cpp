/*
 * Keeps a history of completed runs on disk, one folder for each drive, and finds the newest of
 * them. A drive's folder is named after its key with unusual bytes percent-encoded, and each run's
 * file after its date. KeepHistoryIn sets the history folder, and FindEarlierRun fills the single
 * cached earlier run that EarlierRunOfDrive returns; both live in process-wide state reached
 * through H().
 */
#include "history.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "outfile.h"
#include "resultsfile.h"

namespace results {
namespace {

struct History {
  std::string folder;
  std::optional<RunResults> earlier;
};

History& H() {
  static History history;
  return history;
}

constexpr std::size_t kMaxFolderName = 200;

std::string Hex(std::uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(static_cast<std::size_t>(digits), '0');
  // Fills from the last digit leftward, so Hex(0x2F, 2) gives "2F", and a value wider than
  // `digits` loses its high digits.
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return text;
}

// "2026-12-12T14:03:27Z" as a file name: "20261212T140327Z".
std::string EntryStem(const std::string& date) {
  std::string stem;
  for (char c : date) {
    if (c != '-' && c != ':') stem += c;
  }
  // A date that leaves nothing, such as an empty one, names the entry "undated".
  return stem.empty() ? "undated" : stem;
}

// The entries of a drive's folder, newest first (their names are dates).
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // Only names longer than ".json" itself, ending in it and not starting with a dot count as
    // entries.
    if (name.size() > 5 && name[0] != '.' && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
  }
  closedir(dir);
  // Descending string order; with fixed-width date stems a later date sorts first.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return a > b; });
  return names;
}

}  // namespace

std::string HistoryFolderFor(const char* setting) {
  // "off" turns the history off with an empty folder; any other non-empty setting is used as the
  // folder as given.
  if (setting && *setting) return std::string(setting) == "off" ? std::string() : std::string(setting);
  const char* data = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME is used only when it is an absolute path.
  if (data && data[0] == '/') return std::string(data) + "/spindlex/history";
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "";
  if (base.empty()) {
    // Without HOME, the home directory comes from the effective user's password entry.
    if (const passwd* user = getpwuid(geteuid())) base = user->pw_dir;
  }
  // No home found at all gives an empty folder, which turns the history off.
  return base.empty() ? std::string() : base + "/.local/share/spindlex/history";
}

void KeepHistoryIn(const std::string& folder) {
  H().folder = folder;
  H().earlier.reset();
}

const std::string& HistoryFolder() { return H().folder; }

std::string HistoryFolderName(const std::string& key) {
  std::string name;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    // A dot is kept except as the first byte, so no folder name starts with a dot and "." or ".."
    // cannot arise from a key.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && i > 0);
    // Every other byte becomes % and two hex digits: a space gives %20 and "/" gives %2F.
    name += plain ? std::string(1, static_cast<char>(c)) : "%" + Hex(c, 2);
  }
  // A name longer than 200 characters is cut to 200 and followed by "~" and the 16-digit hash of
  // the whole key, 217 characters in all.
  if (name.size() <= kMaxFolderName) return name;
  // FNV-1a over the whole key: names cut alike stay apart.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  return name.substr(0, kMaxFolderName) + "~" + Hex(hash, 16);
}

bool FileInHistory(const std::string& history, const RunResults& run, std::string* entry, std::string* problem) {
  const std::string key = DriveKey(run.Drive);
  if (key.empty()) {
    *problem = "nothing tells the drive apart from others (no serial number, WWN, model or path)";
    return false;
  }
  const std::string folder = history + "/" + HistoryFolderName(key);
  // Missing folders are made with owner-only access.
  if (!win32::MakeFolders(folder, 0700, problem)) return false;
  // Two runs that end in the same second get names of their own.
  const std::string stem = EntryStem(run.Date);
  std::string path = folder + "/" + stem + ".json";
  // The first free name wins: stem.json, then stem-2.json and on up to stem-1000.json; when all of
  // these exist the run is not filed.
  for (int n = 2; access(path.c_str(), F_OK) == 0; ++n) {
    if (n > 1000) {
      *problem = folder + ": too many entries of one second";
      return false;
    }
    path = folder + "/" + stem + "-" + std::to_string(n) + ".json";
  }
  *entry = path;
  // entry is set before writing, so it names the path even when the write fails.
  return WriteRunResults(path, run, problem);
}

bool LatestInHistory(const std::string& history, const std::string& key, RunResults* run) {
  if (history.empty() || key.empty()) return false;
  const std::string folder = history + "/" + HistoryFolderName(key);
  for (const std::string& name : Entries(folder)) {
    std::string error;
    // Unreadable entries and runs that did not complete are skipped; run may be overwritten by
    // such an entry even when false is returned.
    if (ReadRunResults(folder + "/" + name, run, &error) && run->End == RunEnd::Completed) return true;
  }
  return false;
}

const RunResults* EarlierRunOfDrive() { return H().earlier ? &*H().earlier : nullptr; }

void FindEarlierRun(const std::string& key) {
  // Cleared first, so an empty key, or a drive with no completed entry, leaves no earlier run.
  H().earlier.reset();
  RunResults run;
  if (LatestInHistory(H().folder, key, &run)) H().earlier = std::move(run);
}

}  // namespace results
