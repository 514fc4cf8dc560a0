// A PNG picture of the zone curves of one model's drives, drawn here on a
// plain raster with a small bitmap font, and written with zlib: no GUI
// library in the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report.h"

namespace report {

// An RGB raster.
struct Canvas {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, 3 bytes a pixel

  Canvas(int w, int h, std::uint32_t background);
  void Set(int x, int y, std::uint32_t colour);
  std::uint32_t At(int x, int y) const;
  void Fill(int x, int y, int w, int h, std::uint32_t colour);
  // A line of `thickness` pixels; dashed: 6 on, 4 off.
  void Line(double x0, double y0, double x1, double y1, std::uint32_t colour, int thickness = 1, bool dashed = false);
  // Text in a 5 x 7 font, `scale` pixels a dot, from its top-left corner;
  // characters outside printable ASCII show as '?'. Returns the width.
  int Text(int x, int y, const std::string& text, std::uint32_t colour, int scale = 1);
  static int TextWidth(const std::string& text, int scale = 1) { return static_cast<int>(text.size()) * 6 * scale; }
};

// The canvas as a PNG file's bytes (8-bit RGB, deflated by zlib).
std::string EncodePng(const Canvas& canvas);

// The read (solid) and write (dashed) curves of the cohort's drives over
// the drives' surface, one colour each, the drives outside the cohort drawn
// thicker and named so in the legend.
Canvas PlotCohort(const Report& report, const Cohort& cohort);

}  // namespace report
