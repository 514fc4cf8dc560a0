/*
 * Renders a finished run as Prometheus text and holds the name of the file the platform writes it
 * to. MetricsText builds the label set from the drive once. For each figure the run has, it emits
 * a HELP and TYPE pair and one sample, converting the record's milliseconds, KiB/s and percent to
 * base units through Scaled. It ends with one status sample per way a run can end. WriteMetricsTo
 * and MetricsFile share a single process-wide setting kept in M().
 */
#include "metrics.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace results {
namespace {

struct Metrics {
  std::string file;
};

// Created on first call and kept for the process's life, so WriteMetricsTo and MetricsFile read
// and write the same name.
Metrics& M() {
  static Metrics metrics;
  return metrics;
}

// A label's value: backslash, double quote and line feed escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// As exact as a double needs, in no locale.
std::string Number(double value) {
  char text[40];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Seconds since 1970 of "2026-12-12T14:03:27Z"; none for another text.
std::optional<double> EpochSeconds(const std::string& date) {
  std::tm utc{};
  if (std::sscanf(date.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                  &utc.tm_min, &utc.tm_sec) != 6) {
    return std::nullopt;
  }
  // struct tm counts years from 1900 and months from 0; timegm then reads the fields as UTC,
  // whatever the local time zone.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return static_cast<double>(timegm(&utc));
}

std::optional<double> Scaled(const std::optional<double>& value, double factor) {
  // A missing, infinite or not-a-number figure gives none, so its gauge is left out rather than
  // written as NaN or Inf. Example: AccessTimeMs 12.5 with factor 1e-3 gives 0.0125 seconds.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return *value * factor;
}

// The slowest zone's figure of a sweep; none without one.
std::optional<double> SlowestZone(const RunResults& run, bool read) {
  std::optional<double> slowest;
  for (const ZoneResult& z : run.Zones) {
    const auto& figure = read ? z.Read : z.Write;
    // Zones without a figure are skipped; a run with none measured gives none, which drops the
    // gauge.
    if (figure && (!slowest || static_cast<double>(*figure) < *slowest)) slowest = static_cast<double>(*figure);
  }
  return slowest;
}

}  // namespace

std::string MetricsText(const RunResults& run) {
  // The device label prefers the drive's own path, then the path stamped on the run, then the
  // device's name.
  const std::string device = run.Drive.Path ? *run.Drive.Path : run.DevicePath ? *run.DevicePath : run.DeviceName;
  const std::string labels = "device=\"" + Escaped(device) + "\",model=\"" + Escaped(run.Drive.Model.value_or("")) +
                             "\",serial=\"" + Escaped(run.Drive.Serial.value_or("")) + "\"";
  std::string text;
  // Adds nothing for a missing value; otherwise a HELP and TYPE line and one sample carrying the
  // shared labels.
  auto gauge = [&](const char* name, const char* help, const std::optional<double>& value) {
    if (!value) return;
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
    text += std::string(name) + "{" + labels + "} " + Number(*value) + "\n";
  };
  // KiB/s to bytes per second: a BurstKBps of 100 becomes 102400.
  constexpr double kKiB = 1024;
  gauge("spindlex_access_time_seconds", "Random access time of the drive's latest run.",
        Scaled(run.AccessTimeMs, 1e-3));
  gauge("spindlex_burst_bytes_per_second", "Read burst speed of the drive's latest run.", Scaled(run.BurstKBps, kKiB));
  gauge("spindlex_read_average_bytes_per_second", "Mean of the zones' sequential read speeds in the latest run.",
        Scaled(run.ReadAverage, kKiB));
  gauge("spindlex_write_average_bytes_per_second", "Mean of the zones' sequential write speeds in the latest run.",
        Scaled(run.WriteAverage, kKiB));
  gauge("spindlex_read_zone_minimum_bytes_per_second", "The slowest zone's read speed in the latest run.",
        Scaled(SlowestZone(run, true), kKiB));
  gauge("spindlex_write_zone_minimum_bytes_per_second", "The slowest zone's write speed in the latest run.",
        Scaled(SlowestZone(run, false), kKiB));
  // Percent to a ratio: a CpuPercent of 35 becomes 0.35.
  gauge("spindlex_cpu_utilization_ratio", "How busy the processor was while the latest run's transfers ran.",
        Scaled(run.CpuPercent, 0.01));
  gauge("spindlex_run_end_time_seconds", "When the latest run ended, in seconds since 1970.", EpochSeconds(run.Date));
  text +=
      "# HELP spindlex_run_status How the latest run ended: 1 for its status, 0 for the others.\n"
      "# TYPE spindlex_run_status gauge\n";
  const std::pair<const char*, RunEnd> statuses[] = {
      {"completed", RunEnd::Completed}, {"cancelled", RunEnd::Cancelled}, {"failed", RunEnd::Failed}};
  // Every status gets a sample, the run's own with 1 and the other two with 0.
  for (const auto& [name, end] : statuses) {
    text += "spindlex_run_status{" + labels + ",status=\"" + name + "\"} " + (run.End == end ? "1" : "0") + "\n";
  }
  return text;
}

void WriteMetricsTo(const std::string& file) { M().file = file; }
const std::string& MetricsFile() { return M().file; }

}  // namespace results
