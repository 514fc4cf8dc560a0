#include "qtfrontend.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

#include "outfile.h"
#include "qtchart.h"
#include "qtcontrols.h"
#include "qthistory.h"
#include "qtresults.h"
#include "system.h"
#include "tee.h"

namespace {

QString Title(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirm";
    case mtCustom: break;
  }
  return QString::fromStdString(Application->Title());
}

QMessageBox::Icon Icon(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
  }
  return QMessageBox::NoIcon;
}

class QtFrontEnd;
QtFrontEnd* active = nullptr;  // for the halt hook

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

// The application, or the program's end with one line when there is no
// display to show it on.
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

class QtFrontEnd : public FrontEnd {
 public:
  QtFrontEnd(int& argc, char** argv, std::unique_ptr<ScriptPlayer> script, std::optional<RunResults> compare)
      : script_(std::move(script)), compare_(std::move(compare)) {
    if (script_) {
      script_->SetNotes([](const std::string& note) { std::fprintf(stderr, "spindlex: %s\n", note.c_str()); });
    }
    if (!QApplication::instance()) app_ = StartApplication(argc, argv);
    // Hiding every window (the main one during a run) must not end the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    if (const char* dir = std::getenv("SPINDLEX_SCREENSHOTS"); dir && *dir) screenshots_ = dir;
    active = this;
    win32::SetHaltHook([] {
      if (active) active->SaveScreenshots(true);
    });
    win32::SetHandOverHook([](const RunResults& results) {
      if (active) active->RunEnded(results);
    });
    // SIGINT or SIGTERM wakes the loop; a dialog or menu open then is
    // closed as its user would close it, and the pump closes the main window.
    if (const int fd = win32::StopSignalFd(); fd >= 0) {
      stopSignal_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
      QObject::connect(stopSignal_.get(), &QSocketNotifier::activated, [fd] {
        char drained[16];
        while (read(fd, drained, sizeof drained) > 0) {
        }
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      });
    }
  }

  ~QtFrontEnd() override {
    if (active == this) {
      active = nullptr;
      win32::SetHaltHook(nullptr);
      win32::SetHandOverHook(nullptr);
    }
    // Windows go before the application that they need.
    for (auto& [form, window] : windows_) delete window;
    windows_.clear();
  }

  void FormCreated(TForm& form) override {
    auto* window = new FormWindow(form);
    window->setObjectName(QString::fromStdString(form.Name()));
    windows_[&form] = window;
    std::vector<std::pair<int, QWidget*>> tabbing;
    for (const auto& component : form.Components()) {
      auto* control = dynamic_cast<TControl*>(component.get());
      if (!control) continue;
      QWidget* w = MakeControlWidget(*control, window);
      if (!w) continue;
      w->setObjectName(QString::fromStdString(control->Name()));
      widgets_[control] = w;
      if (auto* chart = dynamic_cast<ChartWidget*>(w)) charts_.push_back(chart);
      if (auto* button = dynamic_cast<TButton*>(control); button && button->Default()) defaults_[&form] = w;
      if (control->TabOrder() >= 0) tabbing.push_back({control->TabOrder(), w});
    }
    // Labels lie beneath push buttons, as on the platform the forms were
    // made for: a label whose text runs on never covers a button or takes
    // its clicks.
    for (QPushButton* button : window->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) button->raise();
    if (std::any_of(charts_.begin(), charts_.end(), [window](ChartWidget* c) { return c->window() == window; })) {
      AddResultsExtras(form, window);
    }
    std::stable_sort(tabbing.begin(), tabbing.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < tabbing.size(); ++i) QWidget::setTabOrder(tabbing[i - 1].second, tabbing[i].second);
    if (!tabbing.empty()) tabbing.front().second->setFocus();
    window->defaultButton = [this, &form]() -> QWidget* {
      auto it = defaults_.find(&form);
      return it == defaults_.end() ? nullptr : it->second;
    };
    if (form.Visible()) ShowWindow(window);
  }

  void Changed(TControl& control, TChange what) override {
    if (auto* form = dynamic_cast<TForm*>(&control)) {
      FormChanged(*form, what);
      return;
    }
    auto it = widgets_.find(&control);
    if (it != widgets_.end()) UpdateControlWidget(it->second, control, what);
    if (what == TChange::Visible || what == TChange::Caption) shotsStale_ = true;
    // A new caption on the window means the run has moved on from its line.
    if (what == TChange::Caption && control.Owner()) StopProgress(*control.Owner());
  }

  // The desktop names the program by the application's name (which Qt
  // also gives as its display name); the windows keep their own captions.
  void TitleChanged() override { QCoreApplication::setApplicationName(QString::fromStdString(Application->Title())); }

  void PointAdded(TChartSeries& series, int index) override {
    ChartWidget* chart = ChartOf(series);
    if (!chart) return;
    // A point inserted before others changes what lies drawn already.
    if (index == series.Count() - 1) {
      chart->MarkAdded();
    } else {
      chart->MarkDirty();
    }
    auto progress = progress_.find(series.Owner());
    if (progress != progress_.end()) progress->second->PointAdded(series, index);
  }

  void SeriesCleared(TChartSeries& series) override {
    if (ChartWidget* chart = ChartOf(series)) chart->MarkDirty();
    // What the window shows is no longer the latest results' run.
    clearedAt_[series.Owner()] = win32::RunResultsHandedOver();
    auto progress = progress_.find(series.Owner());
    if (progress != progress_.end() && progress->second->Tracked() == &series) progress->second->Stop();
    if (auto note = history_.find(series.Owner()); note != history_.end()) note->second->RunStarting();
  }

  void RunEnded(const RunResults& results) {
    for (auto& [form, note] : history_) note->RunEnded(results);
  }

  void ProcessMessages() override {
    QApplication::processEvents();
    CloseOnStopSignal();
    SaveScreenshots(false);
    if (script_) script_->Step();
  }

  void Run() override {
    // The loop runs until the model's application ends, which closing the
    // main form does (or a handler that terminates it).
    while (!Application->Terminated()) {
      if (script_) {
        QApplication::processEvents();
        CloseOnStopSignal();
        SaveScreenshots(false);
        if (!Application->Terminated() && !script_->Step() && !Application->Terminated()) script_->Idle();
        continue;
      }
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      CloseOnStopSignal();
      SaveScreenshots(false);
    }
    SaveScreenshots(true);
  }

  int MessageDlg(const std::string& text, const std::string& detail, TMsgDlgType type,
                 TMsgDlgButtons buttons) override {
    QMessageBox box(Icon(type), Title(type), QString::fromStdString(text), QMessageBox::NoButton, DialogParent());
    if (!detail.empty()) box.setInformativeText(QString::fromStdString(detail));
    std::map<int, QAbstractButton*> byResult;
    if (buttons & mbYes) byResult[mrYes] = box.addButton(QMessageBox::Yes);
    if (buttons & mbNo) byResult[mrNo] = box.addButton(QMessageBox::No);
    if (buttons & mbOK) byResult[mrOk] = box.addButton(QMessageBox::Ok);
    if (buttons & mbCancel) byResult[mrCancel] = box.addButton(QMessageBox::Cancel);
    if (byResult.empty()) byResult[mrOk] = box.addButton(QMessageBox::Ok);
    // Closing the dialog answers No where it asks, else Cancel or OK.
    int escape = byResult.count(mrNo) ? mrNo : byResult.count(mrCancel) ? mrCancel : byResult.begin()->first;
    box.setEscapeButton(byResult[escape]);
    if (buttons & mbYes) box.setDefaultButton(static_cast<QPushButton*>(byResult[mrYes]));
    return Exec(box, byResult, escape);
  }

  int MessageBox(const std::string& text, const std::string& detail, const std::string& caption, unsigned) override {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::NoButton, DialogParent());
    if (!detail.empty()) box.setInformativeText(QString::fromStdString(detail));
    std::map<int, QAbstractButton*> byResult{{mrOk, box.addButton(QMessageBox::Ok)}};
    box.setEscapeButton(byResult[mrOk]);
    return Exec(box, byResult, mrOk);
  }

  // Saves every shown window as <folder>/<form name>.png; between runs of
  // the loop only when something may look different.
  void SaveScreenshots(bool always) {
    if (screenshots_.isEmpty()) return;
    // A chart that drew new points counts once a second: a run's every
    // frame would cost more than its zones.
    int refreshes = 0;
    for (ChartWidget* c : charts_) refreshes += c->Refreshes();
    const bool chartsMoved = refreshes != shotRefreshes_ && (!sinceShot_.isValid() || sinceShot_.elapsed() >= 1000);
    if (!always && !shotsStale_ && !chartsMoved) return;
    shotsStale_ = false;
    shotRefreshes_ = refreshes;
    sinceShot_.start();
    for (auto& [form, window] : windows_) {
      if (window->isVisible()) SaveShot(window);
    }
  }

 private:
  // The folder was checked at start; a picture that cannot be written now
  // is named on stderr, once for each reason.
  void SaveShot(FormWindow* window) {
    const std::string path =
        (screenshots_ + "/" + QString::fromStdString(window->Form().Name()) + ".png").toStdString();
    std::string problem;
    if (WritePicture(window, path, &problem) || problem == shotProblem_) return;
    shotProblem_ = problem;
    std::fprintf(stderr, "spindlex: %s: the picture was not written: %s\n", path.c_str(), problem.c_str());
  }

  ChartWidget* ChartOf(TChartSeries& series) {
    auto it = widgets_.find(series.ParentChart());
    return it == widgets_.end() ? nullptr : static_cast<ChartWidget*>(it->second);
  }

  void StopProgress(const TForm& form) {
    auto progress = progress_.find(&form);
    if (progress != progress_.end()) progress->second->Stop();
  }

  // The lowest label of the form above its buttons: its summary lines end
  // there, and the lines of the desktop's own go beneath.
  QWidget* LowestSummaryLine(const TForm& form) const {
    int buttonTop = std::numeric_limits<int>::max();
    for (const auto& component : form.Components()) {
      if (auto* button = dynamic_cast<TButton*>(component.get())) buttonTop = std::min(buttonTop, button->Top());
    }
    const TLabel* lowest = nullptr;
    for (const auto& component : form.Components()) {
      auto* label = dynamic_cast<TLabel*>(component.get());
      if (label && label->Top() + label->Height() <= buttonTop && (!lowest || label->Top() > lowest->Top())) {
        lowest = label;
      }
    }
    auto it = widgets_.find(lowest);
    return it == widgets_.end() ? nullptr : it->second;
  }

  // A window of charts: the earlier run's curves beneath its lines, with a
  // note where they are of another drive or an incomplete run, the progress
  // of the line being drawn, and its results to save and copy.
  void AddResultsExtras(TForm& form, FormWindow* window) {
    std::vector<std::pair<const TChart*, ChartWidget*>> charts;
    for (auto& [control, widget] : widgets_) {
      auto* chart = dynamic_cast<ChartWidget*>(widget);
      if (chart && chart->window() == window) charts.push_back({static_cast<const TChart*>(control), chart});
      if (chart && compare_ && chart->window() == window) {
        chart->SetUnderlays(CompareUnderlays(static_cast<const TChart&>(*control), *compare_));
      }
    }
    history_[&form] = std::make_unique<HistoryNote>(window, std::move(charts), compare_);
    if (QWidget* under = LowestSummaryLine(form)) {
      auto* lines = new DesktopLines(window, under);
      lines_[&form] = lines;
      if (compare_) compareNotes_[&form] = lines->Add("compareNote");
    }
    progress_[&form] = std::make_unique<SweepProgress>(window);
    auto* save = new QAction("Save results...", window);
    save->setShortcut(QKeySequence::Save);
    QObject::connect(save, &QAction::triggered, window, [this, &form] { SaveResultsOf(form); });
    auto* copy = new QAction("Copy", window);
    copy->setShortcut(QKeySequence::Copy);
    QObject::connect(copy, &QAction::triggered, window, [this, &form] { CopySummaryOf(form); });
    window->addAction(save);
    window->addAction(copy);
    window->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(window, &QWidget::customContextMenuRequested, window, [this, &form, window, save, copy](QPoint at) {
      const RunResults* results = ResultsShownBy(form);
      save->setEnabled(results != nullptr);
      copy->setEnabled(results && !results->Summary.empty());
      QMenu menu(window);
      menu.addAction(save);
      menu.addAction(copy);
      menu.exec(window->mapToGlobal(at));
      save->setEnabled(true);  // the shortcuts check for themselves
      copy->setEnabled(true);
    });
  }

  // The latest results when they are those of the run the window shows;
  // nullptr before a run has ended, and while one is drawn.
  const RunResults* ResultsShownBy(const TForm& form) const {
    auto cleared = clearedAt_.find(&form);
    const std::uint64_t since = cleared == clearedAt_.end() ? 0 : cleared->second;
    return win32::RunResultsHandedOver() > since ? win32::LatestRunResults() : nullptr;
  }

  void SaveResultsOf(TForm& form) {
    const RunResults* results = ResultsShownBy(form);
    FormWindow* window = windows_.at(&form);
    if (!results || !window->isVisible()) return;
    const QString suggested = QDir::current().filePath(SuggestedSaveName(*results));
    QString png;
    QFileDialog dialog(window, "Save results", suggested, "PNG picture (*.png)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("png");
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // asked below, for both files
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) png = dialog.selectedFiles().front();
    if (png.isEmpty()) return;
    if (QFileInfo(png).suffix().compare("png", Qt::CaseInsensitive) != 0) png += ".png";
    const QString json = ResultsPathBeside(png);
    QStringList existing;
    for (const QString& file : {png, json}) {
      // Whatever stands there counts, a link that leads nowhere too: the
      // save refuses it, with the reason, after the question.
      const QFileInfo info(file);
      if (info.exists() || info.isSymLink()) existing << info.fileName();
    }
    if (!existing.isEmpty() &&
        MessageDlg(existing.join(" and ").toStdString() + (existing.size() > 1 ? " exist" : " exists") +
                       " already. Replace?",
                   "", mtConfirmation, mbYes | mbNo) != mrYes) {
      return;
    }
    QString error;
    if (!SaveResults(window, *results, png, &error)) MessageDlg("Could not save: " + error.toStdString(), "", mtError, mbOK);
  }

  void CopySummaryOf(const TForm& form) {
    const RunResults* results = ResultsShownBy(form);
    if (!results || results->Summary.empty()) return;
    QStringList lines;
    for (const std::string& line : SummaryLines(*results)) lines << QString::fromStdString(line);
    QApplication::clipboard()->setText(lines.join("\n") + "\n");
  }

  // As the window comes up for a run: whether the earlier run's curves need
  // a word.
  void UpdateCompareNote(const TForm& form) {
    auto note = compareNotes_.find(&form);
    if (note == compareNotes_.end() || !compare_) return;
    lines_.at(&form)->SetText(note->second, QString::fromStdString(CompareNote(*compare_, win32::RunStarted())));
  }

  void FormChanged(TForm& form, TChange what) {
    FormWindow* window = windows_.at(&form);
    switch (what) {
      case TChange::Visible:
        if (form.Visible()) {
          UpdateCompareNote(form);
          ShowWindow(window);
        } else {
          StopProgress(form);
          if (!screenshots_.isEmpty() && window->isVisible()) SaveShot(window);  // its last look
          window->hide();
        }
        shotsStale_ = true;
        break;
      case TChange::Caption:
      case TChange::Bounds:
      case TChange::Font: {
        bool shown = window->isVisible();
        window->SyncFromModel();
        if (shown) window->show();
        shotsStale_ = true;
        break;
      }
      default:
        break;
    }
  }

  static void ShowWindow(FormWindow* window) {
    window->SyncFromModel();
    window->PlaceOnFirstShow();
    window->show();
    window->raise();
    window->activateWindow();
  }

  // Dialogs belong to the active form's window, else to any shown one.
  QWidget* DialogParent() const {
    if (QWidget* w = QApplication::activeWindow()) return w;
    for (auto& [form, window] : windows_) {
      if (window->isVisible()) return window;
    }
    return nullptr;
  }

  int Exec(QMessageBox& box, const std::map<int, QAbstractButton*>& byResult, int escape) {
    if (script_) {
      // Answered once the dialog's own loop runs, as a user would; with no
      // answer queued, or one the dialog has no button for, it is closed.
      const int scripted = script_->TakeAnswer();
      QTimer::singleShot(0, &box, [&byResult, escape, scripted] {
        auto it = byResult.find(scripted != mrNone ? scripted : escape);
        (it != byResult.end() ? it->second : byResult.at(escape))->click();
      });
    }
    box.exec();
    for (auto& [result, button] : byResult) {
      if (box.clickedButton() == button) return result;
    }
    return escape;
  }

  std::unique_ptr<QApplication> app_;  // first: destroyed last
  std::unique_ptr<ScriptPlayer> script_;
  std::map<const TForm*, FormWindow*> windows_;
  std::map<const TControl*, QWidget*> widgets_;
  std::map<const TForm*, QWidget*> defaults_;
  std::vector<ChartWidget*> charts_;
  std::optional<RunResults> compare_;
  std::map<const TForm*, std::unique_ptr<SweepProgress>> progress_;
  std::map<const TForm*, std::unique_ptr<HistoryNote>> history_;  // the drive's earlier run
  std::map<const TForm*, DesktopLines*> lines_;  // owned by their windows
  std::map<const TForm*, QLabel*> compareNotes_;
  std::map<const TForm*, std::uint64_t> clearedAt_;  // results handed over when a line was last emptied
  QString screenshots_;
  std::string shotProblem_;  // the last reason a picture was not written
  std::unique_ptr<QSocketNotifier> stopSignal_;
  bool shotsStale_ = true;
  int shotRefreshes_ = 0;     // the charts' refreshes at the last shot
  QElapsedTimer sinceShot_;
};

}  // namespace

std::unique_ptr<FrontEnd> MakeQtFrontEnd(int& argc, char** argv, std::unique_ptr<ScriptPlayer> script,
                                         std::optional<RunResults> compare) {
  return std::make_unique<QtFrontEnd>(argc, argv, std::move(script), std::move(compare));
}

FrontEnd* SpindlexQtFrontEnd(int* argc, char** argv, ScriptPlayer* script, const RunResults* compare) {
  std::optional<RunResults> earlier;
  if (compare) earlier = *compare;
  return MakeQtFrontEnd(*argc, argv, std::unique_ptr<ScriptPlayer>(script), std::move(earlier)).release();
}
