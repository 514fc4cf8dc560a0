#include "qtapplication.h"

#include <unistd.h>

#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "printable.h"
#include "system.h"

namespace {

// Qt ends the process with abort() when no platform plugin can start: no
// X server at DISPLAY, no compositor at WAYLAND_DISPLAY, an unknown
// QT_QPA_PLATFORM. While the application is made, Qt's messages are held
// here; its fatal one ends the program as every bad setting does, with one
// line saying why (the messages held before it) and exit status 2.
struct HeldMessage {
  QtMsgType type;
  const char* category;  // Qt's categories and their names live as long as the program
  QString text;
};

struct DisplayStart {
  QtMessageHandler previous = nullptr;
  std::vector<HeldMessage> held;
};

DisplayStart& Start() {
  static DisplayStart start;
  return start;
}

void HoldOrRefuse(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    Start().held.push_back({type, context.category, text});
    return;
  }
  std::string why;
  for (const HeldMessage& m : Start().held) why += (why.empty() ? "" : "; ") + m.text.trimmed().toStdString();
  if (why.empty()) why = text.section('\n', 0, 0).trimmed().toStdString();
  std::fprintf(stderr, "spindlex: %s\n",
               OneLine("the windows cannot be opened: " + why +
                       "; name a display that runs (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM), or use "
                       "SPINDLEX_UI=headless with a SPINDLEX_SCRIPT")
                   .c_str());
  std::fflush(stderr);
  std::_Exit(2);  // inside Qt's start: nothing of the program is open yet, nothing to run on exit
}

}  // namespace

std::unique_ptr<QApplication> StartApplication(int& argc, char** argv) {
  Start().previous = qInstallMessageHandler(&HoldOrRefuse);
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(Start().previous);
  // It started: what Qt said meanwhile goes where it would have gone.
  for (const HeldMessage& m : Start().held) {
    const QMessageLogContext context(nullptr, 0, nullptr, m.category);
    if (Start().previous) {
      Start().previous(m.type, context, m.text);
    } else {
      std::fprintf(stderr, "%s\n", m.text.toLocal8Bit().constData());
    }
  }
  Start().held.clear();
  return app;
}

std::unique_ptr<QSocketNotifier> WatchStopSignals() {
  const int fd = win32::StopSignalFd();
  if (fd < 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [fd] {
    char drained[16];
    while (read(fd, drained, sizeof drained) > 0) {
    }
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  return notifier;
}
