// SPINDLEX_SCREENSHOTS: every shown window saved as FOLDER/<form name>.png
// whenever it may look different, and each window's last look before it
// hides.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <string>

#include "qtwindows.h"

class Screenshots {
 public:
  // folder: where the pictures go (checked at start); empty: none are taken.
  explicit Screenshots(QString folder) : folder_(std::move(folder)) {}
  bool Taken() const { return !folder_.isEmpty(); }
  // Something a window shows changed: the next Save takes them all.
  void Stale() { stale_ = true; }
  // Saves every shown window; unless always, only when something may look
  // different: a change, or charts that drew new points, once a second.
  void Save(const FormWindows& windows, bool always);
  // Saves a shown window now: its last look before it hides.
  void SaveLastLook(FormWindow* window);

 private:
  void SaveShot(FormWindow* window);

  QString folder_;
  std::string problem_;  // the last reason a picture was not written
  bool stale_ = true;
  int refreshes_ = 0;  // the charts' refreshes at the last shot
  QElapsedTimer sinceShot_;
};
