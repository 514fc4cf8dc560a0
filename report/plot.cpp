/*
 * Draws one model's zone curves into an in-memory RGB raster and turns it into the bytes of a PNG
 * file. PlotCohort sizes the vertical scale from the largest read or write zone figure, then draws
 * the grid, axis labels and title, each drive's two curves and one legend row per drive, all
 * through Canvas. Canvas's Fill, Line and Text all go down to Set, the one place that clips to the
 * raster. EncodePng then puts a filter byte before each row, deflates the rows with zlib and wraps
 * them in IHDR, IDAT and IEND chunks, each with its length and CRC-32.
 */
#include "plot.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace report {
namespace {

// A 5 x 7 font (8 rows with descenders), printable ASCII from ' ': five
// columns a character, bit 0 the top row.
constexpr std::uint8_t kFont[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x56, 0x20, 0x50}, {0x00, 0x00, 0x07, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x2A, 0x1C, 0x7F, 0x1C, 0x2A}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x80, 0x60, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x00, 0x60, 0x60, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x72, 0x49, 0x49, 0x49, 0x46}, {0x21, 0x41, 0x49, 0x4D, 0x33}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x31}, {0x41, 0x21, 0x11, 0x09, 0x07},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x46, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x00, 0x36, 0x36, 0x00},
    {0x00, 0x80, 0x6C, 0x00, 0x00}, {0x00, 0x08, 0x14, 0x22, 0x41}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x59, 0x09, 0x06}, {0x3E, 0x41, 0x5D, 0x59, 0x4E},
    {0x7C, 0x12, 0x11, 0x12, 0x7C}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x41, 0x3E}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x09, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x73}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x1C, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x26, 0x49, 0x49, 0x49, 0x32}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x3F, 0x40, 0x38, 0x40, 0x3F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x80, 0x80, 0x80, 0x80, 0x80}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x18, 0xA4, 0xA4, 0xA4, 0x7C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x40, 0x80, 0x84, 0x7D, 0x00},
    {0x7F, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0xFC, 0x24, 0x24, 0x24, 0x18},
    {0x18, 0x24, 0x24, 0x24, 0xFC}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x1C, 0xA0, 0xA0, 0xA0, 0x7C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x04, 0x08, 0x10, 0x08},
};

// Colours are 0xRRGGBB, split into bytes by Set.
constexpr std::uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000, kGrid = 0xDDDDDD, kAxis = 0x555555;
// Colours that stay apart on white, in turn for the drives.
constexpr std::uint32_t kPalette[] = {0x1F77B4, 0x2CA02C, 0xFF7F0E, 0x9467BD, 0x8C564B,
                                      0x17BECF, 0xE377C2, 0x7F7F7F, 0xBCBD22, 0x393B79};
// Used in place of a palette colour for drives outside their cohort, both for their curves and for
// their legend name.
constexpr std::uint32_t kOutside = 0xD62728;

// Writes the four bytes of value with the most significant first, the order PNG uses for its
// integers: 960 becomes 00 00 03 C0.
void PutBig(std::string* out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Writes one PNG chunk: the data's length, the four-letter type, the data, then a CRC-32 taken
// over type and data together but not over the length.
void Chunk(std::string* png, const char* type, const std::string& data) {
  PutBig(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png->append(body);
  PutBig(png, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A step of 1, 2 or 5 times a power of ten that parts [0, top] into about
// `parts`.
double NiceStep(double top, int parts) {
  // Example: top 189 with 6 parts gives raw 31.5 and power 10; 10 and 20 are too small, so the
  // step is 50.
  const double raw = top / parts;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

// One decimal only when the value is not whole, so steps of 0.5 read "0", "0.5", "1" while 50
// reads "50"; to_chars uses no locale.
std::string Number(double value) {
  char text[32];
  const int decimals = value != std::floor(value) ? 1 : 0;
  return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr);
}

}  // namespace

// The byte count is worked out in size_t rather than int, and the whole raster starts painted in
// the background colour.
Canvas::Canvas(int w, int h, std::uint32_t background) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3) {
  Fill(0, 0, w, h, background);
}

void Canvas::Set(int x, int y, std::uint32_t colour) {
  // Pixels off the raster are dropped without notice, so lines, fills and text may run over any
  // edge.
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  p[0] = static_cast<std::uint8_t>(colour >> 16);
  p[1] = static_cast<std::uint8_t>(colour >> 8);
  p[2] = static_cast<std::uint8_t>(colour);
}

// Unlike Set, At does no clipping: x and y must lie inside the raster.
std::uint32_t Canvas::At(int x, int y) const {
  const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

void Canvas::Fill(int x, int y, int w, int h, std::uint32_t colour) {
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) Set(col, row, colour);
  }
}

// Takes one point per pixel of length, at least one, with both end points included, and rounds
// each point to the nearest pixel.
void Canvas::Line(double x0, double y0, double x1, double y1, std::uint32_t colour, int thickness, bool dashed) {
  const double length = std::hypot(x1 - x0, y1 - y0);
  const int steps = std::max(1, static_cast<int>(std::ceil(length)));
  for (int i = 0; i <= steps; ++i) {
    // Points 6 to 9 of every ten are skipped, which gives the 6 on, 4 off dash.
    if (dashed && (i % 10) >= 6) continue;
    const double t = static_cast<double>(i) / steps;
    const int x = static_cast<int>(std::lround(x0 + (x1 - x0) * t)),
              y = static_cast<int>(std::lround(y0 + (y1 - y0) * t));
    // A square brush centred on the point: thickness 2 covers offsets -1 and 0, thickness 3 covers
    // -1 to 1.
    for (int dy = 0; dy < thickness; ++dy) {
      for (int dx = 0; dx < thickness; ++dx) Set(x + dx - thickness / 2, y + dy - thickness / 2, colour);
    }
  }
}

int Canvas::Text(int x, int y, const std::string& text, std::uint32_t colour, int scale) {
  int at = x;
  for (char c : text) {
    // Bytes outside ' ' to '~', each byte of a multibyte UTF-8 character among them, are drawn as
    // '?'; the index counts from the space.
    const int index = c >= ' ' && c <= '~' ? c - ' ' : '?' - ' ';
    for (int col = 0; col < 5; ++col) {
      for (int row = 0; row < 8; ++row) {
        // Bit `row` of a column byte lights that row, bit 0 at the top, and each lit dot becomes a
        // scale-by-scale square.
        if (kFont[index][col] & (1 << row)) Fill(at + col * scale, y + row * scale, scale, scale, colour);
      }
    }
    // Five columns and one blank one, so the width returned matches TextWidth.
    at += 6 * scale;
  }
  return at - x;
}

std::string EncodePng(const Canvas& canvas) {
  // The fixed eight-byte PNG signature that opens every PNG file.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBig(&header, static_cast<std::uint32_t>(canvas.width));
  PutBig(&header, static_cast<std::uint32_t>(canvas.height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter choice, no interlace
  Chunk(&png, "IHDR", header);
  // Each row after its filter byte (0: none).
  std::string raw;
  const std::size_t row = static_cast<std::size_t>(canvas.width) * 3;
  for (int y = 0; y < canvas.height; ++y) {
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(&canvas.rgb[y * row]), row);
  }
  // compressBound leaves room for the worst case; compress2 hands back the real deflated length in
  // size, and the string is cut to it.
  uLongf size = compressBound(raw.size());
  std::string deflated(size, '\0');
  compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
            9);
  deflated.resize(size);
  Chunk(&png, "IDAT", deflated);
  Chunk(&png, "IEND", "");
  return png;
}

Canvas PlotCohort(const Report& report, const Cohort& cohort) {
  // The 300-pixel right margin holds the legend, which leaves a plot area of 580 by 430 pixels.
  constexpr int kWidth = 960, kHeight = 540, kLeft = 80, kTop = 50, kRight = 300, kBottom = 60;
  Canvas canvas(kWidth, kHeight, kWhite);
  const int plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  double top = 0;
  for (const Drive* d : cohort.drives) {
    for (const ZoneResult& z : d->run.Zones) {
      // Zone figures are in KiB/s; dividing by 1024 gives the MiB/s of the vertical axis.
      if (z.Read) top = std::max(top, static_cast<double>(*z.Read) / 1024.0);
      if (z.Write) top = std::max(top, static_cast<double>(*z.Write) / 1024.0);
    }
  }
  // The top gets 5 % of headroom; a cohort whose figures are all zero or absent falls back to a
  // scale of 0 to 1.
  const double step = NiceStep(top > 0 ? top * 1.05 : 1, 6);
  // Rounds the top up to a whole step: 189 with a step of 50 gives yMax 200.
  const double yMax = std::ceil((top > 0 ? top * 1.05 : 1) / step) * step;
  auto px = [&](double fraction) { return kLeft + fraction * plotW; };
  // Raster rows count downward, so 0 MiB/s maps to the plot's bottom (y 480) and yMax to its top
  // (y 50).
  auto py = [&](double mib) { return kTop + plotH - mib / yMax * plotH; };

  const std::string title = cohort.model + ": sequential speed by position (MiB/s)";
  canvas.Text(kLeft + (plotW - Canvas::TextWidth(title, 2)) / 2, 14, title, kBlack, 2);
  // The half step of slack still draws the line at yMax when adding step has drifted a little
  // above it.
  for (double v = 0; v <= yMax + step / 2; v += step) {
    canvas.Line(kLeft, py(v), kLeft + plotW, py(v), kGrid);
    const std::string label = Number(v);
    // Labels sit right-aligned 8 pixels left of the axis, raised 4 pixels so the font is centred
    // on the grid line.
    canvas.Text(kLeft - 8 - Canvas::TextWidth(label), static_cast<int>(py(v)) - 4, label, kAxis);
  }
  for (int p = 0; p <= 100; p += 10) {
    canvas.Line(px(p / 100.0), kTop, px(p / 100.0), kTop + plotH, kGrid);
    const std::string label = std::to_string(p) + "%";
    canvas.Text(static_cast<int>(px(p / 100.0)) - Canvas::TextWidth(label) / 2, kTop + plotH + 8, label, kAxis);
  }
  const std::string xTitle = "position on the drive";
  canvas.Text(kLeft + (plotW - Canvas::TextWidth(xTitle)) / 2, kTop + plotH + 30, xTitle, kAxis);
  canvas.Line(kLeft, kTop, kLeft, kTop + plotH, kAxis);
  canvas.Line(kLeft, kTop + plotH, kLeft + plotW, kTop + plotH, kAxis);

  int legendY = kTop;
  std::size_t colour = 0;
  for (const Drive* d : cohort.drives) {
    const bool outside =
        std::any_of(report.outside.begin(), report.outside.end(), [d](const Outside& o) { return o.drive == d; });
    // Only drives inside the margin take palette colours, in turn, wrapping after ten, so a drive
    // outside does not use up a palette colour.
    const std::uint32_t c = outside ? kOutside : kPalette[colour++ % std::size(kPalette)];
    const std::size_t n = d->run.Zones.size();
    for (bool read : {true, false}) {
      double lastX = 0, lastY = 0;
      bool last = false;
      // A missing figure breaks the curve: last is cleared, so no line bridges the gap, and a zone
      // with no present neighbour draws nothing.
      for (std::size_t i = 0; i < n; ++i) {
        const auto& figure = read ? d->run.Zones[i].Read : d->run.Zones[i].Write;
        if (!figure) {
          last = false;
          continue;
        }
        // Zones are spread evenly across the width, the first at 0 % and the last at 100 %; a run
        // with one zone sits at 0 %.
        const double x = px(n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0),
                     y = py(static_cast<double>(*figure) / 1024.0);
        if (last) canvas.Line(lastX, lastY, x, y, c, outside ? 3 : 2, !read);
        lastX = x;
        lastY = y;
        last = true;
      }
    }
    canvas.Fill(kLeft + plotW + 16, legendY + 2, 18, 4, c);
    std::string name = d->name + (outside ? " (outside)" : "");
    // (300 - 48) / 6 gives room for 42 characters; a longer name keeps its first 39 and ends in
    // "...".
    const std::size_t room = (kRight - 48) / 6;
    if (name.size() > room) name = name.substr(0, room - 3) + "...";
    canvas.Text(kLeft + plotW + 40, legendY, name, outside ? kOutside : kBlack);
    legendY += 14;
    // Leaving the loop stops the curves as well as the legend: rows start at 50 and step by 14, so
    // after the 33rd drive legendY passes 510 and any later drives are neither listed nor drawn.
    if (legendY > kHeight - 30) break;  // more drives than the legend holds
  }
  canvas.Text(kLeft + plotW + 16, kHeight - 24, "read: solid, write: dashed", kAxis);
  return canvas;
}

}  // namespace report
