// The form library's colours and fonts in Qt's terms, for the controls and
// the charts alike.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include "vcl.h"

// 0x00BBGGRR, or a system colour taken from the palette; clNone: transparent.
QColor ToQColor(TColor color, const QPalette& palette);
// "MS Sans Serif": the system sans-serif font; "Fixedsys": a bold monospace
// font; both at the model's character height in pixels.
QFont ToQFont(const TFont& font);
