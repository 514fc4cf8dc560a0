/*
 * Converts the form library's colour and font values into Qt colours and fonts.
 */
#include "qtstyle.h"

#include <QFontDatabase>
#include <algorithm>

QColor ToQColor(TColor color, const QPalette& palette) {
  if (color == clNone) return QColor(Qt::transparent);
  // The top bit marks a system colour; its low byte selects a palette role, and any index not
  // listed falls back to window text.
  if (color & 0x80000000u) {
    // The form library's system colour indexes, as far as forms use them.
    switch (color & 0xFF) {
      case 0x05:
        return palette.color(QPalette::Base);  // window
      case 0x08:
        return palette.color(QPalette::WindowText);  // window text
      case 0x0D:
        return palette.color(QPalette::Highlight);  // highlight
      case 0x0E:
        return palette.color(QPalette::HighlightedText);
      case 0x0F:
        return palette.color(QPalette::Button);  // button face
      case 0x10:
        return palette.color(QPalette::Dark);  // button shadow
      case 0x12:
        return palette.color(QPalette::ButtonText);
      case 0x14:
        return palette.color(QPalette::Light);  // button highlight
      case 0x17:
        return palette.color(QPalette::ToolTipText);  // info text
      case 0x18:
        return palette.color(QPalette::ToolTipBase);  // info background
      default:
        return palette.color(QPalette::WindowText);
    }
  }
  // Otherwise the low three bytes are red, green and blue from low to high: 0x00FF8000 gives red
  // 0x00, green 0x80, blue 0xFF.
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

QFont ToQFont(const TFont& font) {
  QFont q;
  if (font.Name == "Fixedsys") {
    q = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    q.setStyleHint(QFont::Monospace);
    q.setBold(true);
  } else if (font.Name.empty() || font.Name == "MS Sans Serif") {
    q = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    q.setStyleHint(QFont::SansSerif);
  } else {
    q = QFont(QString::fromStdString(font.Name));
  }
  // The model's height is taken as pixels; zero or a negative height gives 1 pixel.
  q.setPixelSize(std::max(1, font.Height));
  // Bold is only ever added, so the monospace branch stays bold whatever the model says.
  if (font.Bold) q.setBold(true);
  return q;
}
