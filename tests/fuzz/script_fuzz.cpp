// The script parser on any text: it reads it or refuses it with one line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto player = ScriptPlayer::FromText(text, "fuzz.script", &error);
  if (!player && (error.empty() || error.find('\n') != std::string::npos)) std::abort();
  return 0;
}
