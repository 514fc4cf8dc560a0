#include "qtfrontend.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "qtapplication.h"
#include "qtdialogs.h"
#include "qtresultswindow.h"
#include "qtscreenshots.h"
#include "qtwindows.h"
#include "system.h"
#include "tee.h"

namespace {

class QtFrontEnd;
QtFrontEnd* active = nullptr;  // for the kernel's hooks

// The front end the program talks to: it passes what the models say to the
// windows, the results windows' additions and the screenshots, answers the
// dialogs, and runs the loop, with the script's actions at its pumps.
class QtFrontEnd : public FrontEnd, public ChartObserver {
 public:
  QtFrontEnd(int& argc, char** argv, std::unique_ptr<ScriptPlayer> script, std::optional<RunResults> compare)
      : script_(std::move(script)),
        compare_(std::move(compare)),
        dialogs_(script_.get(), [this] { return windows_.DialogParent(); }),
        screenshots_(QString::fromUtf8(std::getenv("SPINDLEX_SCREENSHOTS"))) {
    if (script_) {
      script_->SetNotes([](const std::string& note) { std::fprintf(stderr, "spindlex: %s\n", note.c_str()); });
    }
    if (!QApplication::instance()) app_ = StartApplication(argc, argv);
    // Hiding every window (the main one during a run) must not end the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    active = this;
    SetChartObserver(this);
    win32::SetHaltHook([] {
      if (active) active->screenshots_.Save(active->windows_, true);
    });
    results::SetHandOverHook([](const RunResults& results) {
      if (active) active->RunEnded(results);
    });
    results::SetZoneHook([](const RunResults& run, bool write, std::int32_t index) {
      if (active) active->ZoneMeasured(run, write, index);
    });
    stopSignals_ = WatchStopSignals();
  }

  ~QtFrontEnd() override {
    if (ActiveChartObserver() == this) SetChartObserver(nullptr);
    if (active == this) {
      active = nullptr;
      win32::SetHaltHook(nullptr);
      results::SetHandOverHook(nullptr);
      results::SetZoneHook(nullptr);
    }
  }

  void FormCreated(TForm& form) override {
    FormWindow* window = windows_.Create(form);
    if (!windows_.ChartsOn(window).empty()) {
      results_[&form] = std::make_unique<ResultsWindow>(form, windows_, compare_, dialogs_);
    }
    if (form.Visible()) windows_.Show(form);
  }

  void Changed(TControl& control, TChange what) override {
    if (auto* form = dynamic_cast<TForm*>(&control)) {
      FormChanged(*form, what);
      return;
    }
    windows_.ControlChanged(control, what);
    if (what == TChange::Visible || what == TChange::Caption) screenshots_.Stale();
    // A new caption on the window means the run has moved on from its line.
    if (what == TChange::Caption && control.Owner()) {
      if (ResultsWindow* results = ResultsOf(control.Owner())) results->MovedOn();
    }
  }

  // The desktop names the program by the application's name (which Qt
  // also gives as its display name); the windows keep their own captions.
  void TitleChanged() override { QCoreApplication::setApplicationName(QString::fromStdString(Application->Title())); }

  void ChartChanged(TChart& chart) override {
    if (auto* widget = static_cast<ChartWidget*>(windows_.WidgetOf(&chart))) widget->MarkDirty();
  }

  void PointAdded(TChartSeries& series, int index) override {
    ChartWidget* chart = windows_.ChartOf(series);
    if (!chart) return;
    // A point inserted before others changes what lies drawn already.
    if (index == series.Count() - 1) {
      chart->MarkAdded();
    } else {
      chart->MarkDirty();
    }
  }

  // The sweep's progress shows in the window of charts that is on screen.
  void ZoneMeasured(const RunResults& run, bool write, std::int32_t index) {
    for (auto& [form, window] : results_) {
      if (form->Visible()) window->ZoneMeasured(run, write, index);
    }
  }

  void SeriesCleared(TChartSeries& series) override {
    if (ChartWidget* chart = windows_.ChartOf(series)) chart->MarkDirty();
    if (ResultsWindow* results = ResultsOf(series.Owner())) results->SeriesCleared(series);
  }

  void ProcessMessages() override {
    QApplication::processEvents();
    CloseOnStopSignal();
    screenshots_.Save(windows_, false);
    if (script_) script_->Step();
  }

  void Run() override {
    // The loop runs until the model's application ends, which closing the
    // main form does (or a handler that terminates it).
    while (!Application->Terminated()) {
      if (script_) {
        QApplication::processEvents();
        CloseOnStopSignal();
        screenshots_.Save(windows_, false);
        if (!Application->Terminated() && !script_->Step() && !Application->Terminated()) script_->Idle();
        continue;
      }
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      CloseOnStopSignal();
      screenshots_.Save(windows_, false);
    }
    screenshots_.Save(windows_, true);
  }

  int MessageDlg(const std::string& text, const std::string& detail, TMsgDlgType type,
                 TMsgDlgButtons buttons) override {
    return dialogs_.MessageDlg(text, detail, type, buttons);
  }

  int MessageBox(const std::string& text, const std::string& detail, const std::string& caption, unsigned) override {
    return dialogs_.MessageBox(text, detail, caption);
  }

 private:
  ResultsWindow* ResultsOf(const TForm* form) const {
    auto it = results_.find(form);
    return it == results_.end() ? nullptr : it->second.get();
  }

  void RunEnded(const RunResults& results) {
    for (auto& [form, window] : results_) window->RunEnded(results);
  }

  void FormChanged(TForm& form, TChange what) {
    switch (what) {
      case TChange::Visible:
        if (form.Visible()) {
          if (ResultsWindow* results = ResultsOf(&form)) results->Showing();
          windows_.Show(form);
        } else {
          if (ResultsWindow* results = ResultsOf(&form)) results->MovedOn();
          screenshots_.SaveLastLook(windows_.WindowOf(form));
          windows_.Hide(form);
        }
        screenshots_.Stale();
        break;
      case TChange::Caption:
      case TChange::Bounds:
      case TChange::Font:
        windows_.Sync(form);
        screenshots_.Stale();
        break;
      default:
        break;
    }
  }

  std::unique_ptr<QApplication> app_;  // first: destroyed last
  std::unique_ptr<ScriptPlayer> script_;
  std::optional<RunResults> compare_;
  FormWindows windows_;  // destroyed before the application, after what the windows hold
  Dialogs dialogs_;
  Screenshots screenshots_;
  std::map<const TForm*, std::unique_ptr<ResultsWindow>> results_;
  std::unique_ptr<QSocketNotifier> stopSignals_;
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
