// The results-file reader on any text: it reads it or refuses it with one
// line, and what it reads holds only values the program could have written.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "resultsfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  RunResults r;
  std::string error;
  if (!results::ParseRunResults(text, "fuzz.json", &r, &error)) {
    if (error.empty() || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  for (const ZoneResult& z : r.Zones) {
    if (z.Index < 1 || (z.Read && *z.Read < 0) || (z.Write && *z.Write < 0)) std::abort();
  }
  if (r.CpuPercent && !(*r.CpuPercent >= 0 && *r.CpuPercent <= 100)) std::abort();
  return 0;
}
