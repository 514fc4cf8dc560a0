// The Qt application the windows live in: its start, which ends the program
// with one line where no display can show it, and the stop signals that wake
// its loop.
#pragma once

#include <QApplication>
#include <QSocketNotifier>
#include <memory>

// The application, or the program's end with one line (exit status 2) when
// there is no display to show it on.
std::unique_ptr<QApplication> StartApplication(int& argc, char** argv);

// Wakes the loop on SIGINT or SIGTERM; a dialog or menu open then is closed
// as its user would close it, and the next pump closes the main window
// (CloseOnStopSignal). nullptr where the kernel notes no stop signals.
std::unique_ptr<QSocketNotifier> WatchStopSignals();
