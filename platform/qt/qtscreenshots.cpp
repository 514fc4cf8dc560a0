#include "qtscreenshots.h"

#include <cstdio>

#include "qtresults.h"

void Screenshots::Save(const FormWindows& windows, bool always) {
  if (!Taken()) return;
  // A chart that drew new points counts once a second: a run's every
  // frame would cost more than its zones.
  int refreshes = 0;
  for (ChartWidget* c : windows.Charts()) refreshes += c->Refreshes();
  const bool chartsMoved = refreshes != refreshes_ && (!sinceShot_.isValid() || sinceShot_.elapsed() >= 1000);
  if (!always && !stale_ && !chartsMoved) return;
  stale_ = false;
  refreshes_ = refreshes;
  sinceShot_.start();
  for (auto& [form, window] : windows.Windows()) {
    if (window->isVisible()) SaveShot(window);
  }
}

void Screenshots::SaveLastLook(FormWindow* window) {
  if (Taken() && window->isVisible()) SaveShot(window);
}

// The folder was checked at start; a picture that cannot be written now is
// named on stderr, once for each reason.
void Screenshots::SaveShot(FormWindow* window) {
  const std::string path = (folder_ + "/" + QString::fromStdString(window->Form().Name()) + ".png").toStdString();
  std::string problem;
  if (WritePicture(window, path, &problem) || problem == problem_) return;
  problem_ = problem;
  std::fprintf(stderr, "spindlex: %s: the picture was not written: %s\n", path.c_str(), problem.c_str());
}
