/*
 * Turns arbitrary bytes into one printable line: printable ASCII and well-formed UTF-8 of
 * printable characters pass through unchanged, and every other byte is escaped on its own.
 * Utf8Length decides, for each byte of 0x80 or above, whether a whole valid sequence starts there.
 */
#include "printable.h"

namespace {

// The length of the UTF-8 sequence of a printable character at text[i], or
// 0 when there is none (a C1 control is not printable).
std::size_t Utf8Length(const std::string& text, std::size_t i) {
  // Past the end at gives 0, which is below every continuation range, so a sequence cut off by the
  // end of the text is refused rather than read beyond it.
  auto at = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned lead = at(i);
  auto follows = [&](std::size_t k, unsigned low, unsigned high) { return at(i + k) >= low && at(i + k) <= high; };
  // A lead of 0xC2 with a second byte below 0xA0 encodes U+0080 to U+009F, the C1 controls, which
  // are escaped.
  if (lead >= 0xC2 && lead <= 0xDF) return follows(1, 0x80, 0xBF) && !(lead == 0xC2 && at(i + 1) < 0xA0) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // Lead 0xE0 needs 0xA0 or above to rule out overlong forms; lead 0xED stops at 0x9F to rule
    // out the surrogates U+D800 to U+DFFF.
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // Lead 0xF0 needs 0x90 or above against overlong forms; lead 0xF4 stops at 0x8F so nothing
    // beyond U+10FFFF passes.
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string OneLine(const std::string& text) {
  std::string line;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      line += text[i++];
    } else if (std::size_t n = byte >= 0x80 ? Utf8Length(text, i) : 0) {
      line += text.substr(i, n);
      i += n;
    } else {
      static const char kHex[] = "0123456789abcdef";
      if (byte == '\n') {
        line += "\\n";
      } else if (byte == '\r') {
        line += "\\r";
      } else if (byte == '\t') {
        line += "\\t";
      } else {
        // Any other byte, DEL and a lone 0x80 included, becomes four characters: 0x1B gives \x1b.
        line += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
      }
      ++i;
    }
  }
  return line;
}
