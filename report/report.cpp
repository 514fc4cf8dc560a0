/*
 * Turns parsed results files into a report per drive model. ReadRuns expands folders into their
 * .json files and parses every file. Judge keeps one run per drive and groups the completed ones
 * by model into cohorts with a median, minimum, maximum and spread per figure. It then lists the
 * drives that fall behind their cohort's median by more than the margin, and the drives whose kept
 * run did not complete. Text and Json render the same Report, and Figures is the one table of
 * figures whose order Cohort::stats follows and into which Outside entries point.
 */
#include "report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "resultsfile.h"

namespace report {
namespace fs = std::filesystem;

namespace {

// Returns the smallest zone figure for reads or writes, skipping zones without one; it is nullopt
// when no zone has one, which leaves the figure out of the cohort's stats.
std::optional<double> SlowestZone(const RunResults& r, bool read) {
  std::optional<double> slowest;
  for (const ZoneResult& z : r.Zones) {
    const auto& figure = read ? z.Read : z.Write;
    if (figure && (!slowest || static_cast<double>(*figure) < *slowest)) slowest = static_cast<double>(*figure);
  }
  return slowest;
}

// "12.3", in no locale.
std::string Fixed(double value, int decimals = 1) {
  // to_chars uses no locale, so the decimal separator is always '.'.
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr);
}

std::string Padded(std::string text, std::size_t width, bool right) {
  // Never cuts: text as wide as width or wider comes back whole and pushes the rest of the row to
  // the right.
  if (text.size() >= width) return text;
  const std::string pad(width - text.size(), ' ');
  return right ? pad + text : text + pad;
}

// Works on its own sorted copy and takes the middle value, or the mean of the two middle ones:
// {100, 110, 130} gives 110, and {100, 120} gives 110. It needs at least one value, and Judge
// calls it only then.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// host:path, where the file says them; else the folder the file lies in
// (the playbook fetches each host's files into a folder of its name) and
// the drive's name in the list.
std::string DriveName(const std::string& file, const RunResults& r) {
  std::string host = r.Host.Name.value_or("");
  // Example: ".../alpha/run1.json" with no host name in it gives host "alpha"; a path with no
  // parent folder leaves the host empty, and the name is then just the device.
  if (host.empty()) host = fs::path(file).parent_path().filename().string();
  const std::string where = r.DevicePath ? *r.DevicePath : r.DeviceName;
  return host.empty() ? where : host + ":" + where;
}

}  // namespace

const std::vector<Figure>& Figures() {
  // Each entry holds the JSON key, the title and unit for the table, the direction in which the
  // figure gets better (+1 higher, -1 lower, 0 not judged) and how to take it from a run. The
  // vector is static, so the Figure pointers in Outside stay valid for the whole program.
  static const std::vector<Figure> figures = {
      {"accessTimeMs", "access time", "ms", -1, [](const RunResults& r) { return r.AccessTimeMs; }},
      {"burstKBps", "burst", "KiB/s", +1, [](const RunResults& r) { return r.BurstKBps; }},
      {"readAverageKBps", "read average", "KiB/s", +1, [](const RunResults& r) { return r.ReadAverage; }},
      {"readMinimumKBps", "slowest read zone", "KiB/s", +1, [](const RunResults& r) { return SlowestZone(r, true); }},
      {"writeAverageKBps", "write average", "KiB/s", +1, [](const RunResults& r) { return r.WriteAverage; }},
      {"writeMinimumKBps", "slowest write zone", "KiB/s", +1,
       [](const RunResults& r) { return SlowestZone(r, false); }},
      {"cpuPercent", "CPU utilization", "%", 0, [](const RunResults& r) { return r.CpuPercent; }},
  };
  return figures;
}

bool ReadRuns(const std::vector<std::string>& paths, std::vector<std::pair<std::string, RunResults>>* runs,
              std::string* problem) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    std::error_code ec;
    // Anything that is not a directory, a path that does not exist among them, is taken as a file,
    // so ReadRunResults reports the problem in its own words.
    if (!fs::is_directory(path, ec)) {
      files.push_back(path);
      continue;
    }
    std::vector<std::string> found;
    // The walk stops at its first error code, and the whole read then fails.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file() && it->path().extension() == ".json") found.push_back(it->path().string());
    }
    if (ec) {
      *problem = path + ": " + ec.message();
      return false;
    }
    // Each folder is sorted, so it always gives the same order. That order decides which run Judge
    // keeps when dates are equal, and the order in which drives take colours.
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  for (const std::string& file : files) {
    RunResults r;
    // The first file that cannot be read ends everything with its problem, although runs keeps the
    // files read before it.
    if (!results::ReadRunResults(file, &r, problem)) return false;
    runs->push_back({file, std::move(r)});
  }
  // Only folders without any .json file were named.
  if (runs->empty()) {
    *problem = "no results files";
    return false;
  }
  return true;
}

Report Judge(std::vector<std::pair<std::string, RunResults>> runs, double marginPercent) {
  Report report;
  report.marginPercent = marginPercent;
  report.files = runs.size();
  // Each drive once: its latest completed run, else its latest.
  std::map<std::string, std::size_t> byKey;
  for (auto& [file, run] : runs) {
    Drive d;
    d.name = DriveName(file, run);
    d.key = DriveKey(run.Drive);
    // When DriveKey gives nothing, drives are told apart by their name.
    if (d.key.empty()) d.key = d.name;
    d.model = run.Drive.Model.value_or("(unknown model)");
    d.file = file;
    d.run = std::move(run);
    auto [at, fresh] = byKey.insert({d.key, report.drives.size()});
    if (fresh) {
      report.drives.push_back(std::move(d));
      continue;
    }
    Drive& kept = report.drives[at->second];
    const bool keptDone = kept.run.End == RunEnd::Completed, newDone = d.run.End == RunEnd::Completed;
    // A completed run beats one that did not complete; between two runs of the same kind the later
    // Date wins, and on equal dates the one read first stays.
    if ((newDone && !keptDone) || (newDone == keptDone && d.run.Date > kept.run.Date)) kept = std::move(d);
  }
  std::map<std::string, std::vector<const Drive*>> byModel;
  for (const Drive& d : report.drives) {
    if (d.run.End == RunEnd::Completed) {
      // These pointers into report.drives stay valid only while that vector is not resized, and
      // nothing below adds to it.
      byModel[d.model].push_back(&d);
    } else {
      report.incomplete.push_back(&d);
    }
  }
  const auto& figures = Figures();
  // byModel is a std::map, so the cohorts come out sorted by model name.
  for (auto& [model, drives] : byModel) {
    Cohort cohort;
    cohort.model = model;
    cohort.drives = drives;
    for (const Figure& f : figures) {
      std::vector<double> values;
      for (const Drive* d : drives) {
        // Absent and non-finite values are left out, so count can be less than the number of
        // drives.
        if (auto v = f.of(d->run); v && std::isfinite(*v)) values.push_back(*v);
      }
      if (values.empty()) {
        cohort.stats.push_back(std::nullopt);
        continue;
      }
      Stat s;
      s.count = static_cast<int>(values.size());
      s.median = Median(values);
      s.min = *std::min_element(values.begin(), values.end());
      s.max = *std::max_element(values.begin(), values.end());
      // Spread is the range relative to the median: 100, 110 and 130 give (130 - 100) / 110 × 100
      // = 27.3 %; a median of zero gives 0.
      s.spreadPercent = s.median != 0 ? (s.max - s.min) / std::fabs(s.median) * 100 : 0;
      cohort.stats.push_back(s);
    }
    report.cohorts.push_back(std::move(cohort));
  }
  // A drive is judged against the others of its model: worse than their
  // median, in the figure's bad direction, by more than the margin.
  for (const Cohort& cohort : report.cohorts) {
    // A drive alone in its model has nothing to be compared with.
    if (cohort.drives.size() < 2) continue;
    for (const Drive* d : cohort.drives) {
      for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figure& f = figures[i];
        const auto v = f.of(d->run);
        // Skips figures with no direction, missing values, stats with fewer than two values and
        // medians of zero or below, which would break the division. The median includes the
        // drive's own value.
        if (!f.better || !v || !cohort.stats[i] || cohort.stats[i]->count < 2 || cohort.stats[i]->median <= 0) continue;
        const double median = cohort.stats[i]->median;
        // Example: with a read average median of 150000 KiB/s, a drive at 120000 is 20 % worse;
        // with an access-time median of 10 ms, a drive at 12 ms is also 20 % worse. A margin of 10
        // lists both.
        const double worse = (f.better > 0 ? median - *v : *v - median) / median * 100;
        if (worse > marginPercent) report.outside.push_back({d, &f, *v, median, worse});
      }
    }
  }
  return report;
}

std::string Text(const Report& r) {
  std::string text = "Spindlex report: " + std::to_string(r.drives.size()) + " drive" +
                     (r.drives.size() == 1 ? "" : "s") + " in " + std::to_string(r.files) + " results file" +
                     (r.files == 1 ? "" : "s") + ", margin " + Fixed(r.marginPercent) + " %\n";
  const auto& figures = Figures();
  for (const Cohort& c : r.cohorts) {
    text +=
        "\n" + c.model + ": " + std::to_string(c.drives.size()) + " drive" + (c.drives.size() == 1 ? "" : "s") + "\n";
    text += "  " + Padded("figure", 26, false) + Padded("median", 14, true) + Padded("min", 14, true) +
            Padded("max", 14, true) + Padded("spread", 10, true) + "\n";
    for (std::size_t i = 0; i < figures.size(); ++i) {
      if (!c.stats[i]) continue;
      const Stat& s = *c.stats[i];
      // Millisecond figures get three decimals and all others one.
      const int decimals = std::string(figures[i].unit) == "ms" ? 3 : 1;
      text += "  " + Padded(std::string(figures[i].title) + " (" + figures[i].unit + ")", 26, false) +
              Padded(Fixed(s.median, decimals), 14, true) + Padded(Fixed(s.min, decimals), 14, true) +
              Padded(Fixed(s.max, decimals), 14, true) + Padded(Fixed(s.spreadPercent) + " %", 10, true) + "\n";
    }
  }
  text += "\n";
  if (r.outside.empty()) {
    text += "No drive falls behind its model's cohort by more than " + Fixed(r.marginPercent) + " %.\n";
  } else {
    text += "Outside their model's cohort by more than " + Fixed(r.marginPercent) + " %:\n";
    for (const Outside& o : r.outside) {
      const int decimals = std::string(o.figure->unit) == "ms" ? 3 : 1;
      text += "  " + o.drive->name + " (" + o.drive->model +
              (o.drive->run.Drive.Serial ? ", serial " + *o.drive->run.Drive.Serial : "") + "): " + o.figure->title +
              " " + Fixed(o.value, decimals) + " " + o.figure->unit + ", " + Fixed(o.worsePercent) + " % " +
              (o.figure->better > 0 ? "below" : "above") + " the median " + Fixed(o.median, decimals) + "\n";
    }
  }
  if (!r.incomplete.empty()) {
    text += "Runs that did not complete:\n";
    for (const Drive* d : r.incomplete) {
      // Any end other than Completed or Cancelled is reported as failed.
      text += "  " + d->name + " (" + d->model + "): " + (d->run.End == RunEnd::Cancelled ? "cancelled" : "failed") +
              (d->run.Message.empty() ? "" : ": " + d->run.Message) + " (" + d->file + ")\n";
    }
  }
  return text;
}

std::string Json(const Report& r) {
  using J = nlohmann::ordered_json;
  const auto& figures = Figures();
  // An optional text becomes a JSON string, or null when it is absent.
  auto orNull = [](const std::optional<std::string>& v) { return v ? J(*v) : J(nullptr); };
  J models = J::array();
  for (const Cohort& c : r.cohorts) {
    J stats = J::object();
    for (std::size_t i = 0; i < figures.size(); ++i) {
      if (!c.stats[i]) continue;
      const Stat& s = *c.stats[i];
      // Figures with no values are left out of a model's object, while in each drive's object
      // every figure appears, null when it is absent or not finite.
      stats[figures[i].key] = J{
          {"count", s.count}, {"median", s.median}, {"min", s.min}, {"max", s.max}, {"spreadPercent", s.spreadPercent}};
    }
    models.push_back(J{{"model", c.model}, {"drives", c.drives.size()}, {"figures", std::move(stats)}});
  }
  J drives = J::array();
  for (const Drive& d : r.drives) {
    J values = J::object();
    for (const Figure& f : figures) {
      const auto v = f.of(d.run);
      values[f.key] = v && std::isfinite(*v) ? J(*v) : J(nullptr);
    }
    const char* status = d.run.End == RunEnd::Completed   ? "completed"
                         : d.run.End == RunEnd::Cancelled ? "cancelled"
                                                          : "failed";
    drives.push_back(J{{"name", d.name},
                       {"key", d.key},
                       {"model", d.model},
                       {"serial", orNull(d.run.Drive.Serial)},
                       {"host", orNull(d.run.Host.Name)},
                       {"file", d.file},
                       {"date", d.run.Date},
                       {"status", status},
                       {"figures", std::move(values)}});
  }
  J outside = J::array();
  for (const Outside& o : r.outside) {
    outside.push_back(J{{"drive", o.drive->name},
                        {"model", o.drive->model},
                        {"file", o.drive->file},
                        {"figure", o.figure->key},
                        {"value", o.value},
                        {"median", o.median},
                        {"worsePercent", o.worsePercent}});
  }
  J incomplete = J::array();
  for (const Drive* d : r.incomplete) {
    incomplete.push_back(J{{"drive", d->name}, {"file", d->file}, {"message", d->run.Message}});
  }
  // ordered_json keeps keys in the order written, and error_handler_t::replace swaps bytes that
  // are not valid UTF-8 in names or messages instead of throwing.
  return J{{"marginPercent", r.marginPercent}, {"files", r.files},
           {"models", std::move(models)},      {"drives", std::move(drives)},
           {"outside", std::move(outside)},    {"incomplete", std::move(incomplete)}}
             .dump(2, ' ', false, J::error_handler_t::replace) +
         "\n";
}

}  // namespace report
