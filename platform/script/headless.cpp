/*
 * Implements a front end with no windows: a ScriptPlayer drives the program, and each change to
 * forms, controls, chart axes and series that it handles is written as one transcript line. The
 * constructor routes the script's notes into the transcript and registers the object as chart
 * observer, which the destructor undoes only if it is still the active one. Run and
 * ProcessMessages advance the script one step at a time, and the dialog methods answer from the
 * script's queued answers. The two factory functions load the script from text or a file and
 * return its error instead of a front end when it fails to load.
 */
#include "headless.h"

#include <charconv>
#include <cstdio>
#include <map>

#include "script.h"
#include "tee.h"

namespace {

// A text the transcript quotes may carry anything a device or file is named
// with: kept on its line, and no byte of it reaches a terminal as a control.
std::string Quoted(const std::string& text) { return "\"" + OneLine(text) + "\""; }

// As printf's %.10g, but in no locale.
std::string Number(double v) {
  char buf[40];
  // Ten significant digits in general form: 1234.5678901 becomes 1234.56789.
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10).ptr);
}

std::string ButtonList(TMsgDlgButtons buttons) {
  // Buttons are listed in a fixed order whatever the set: Yes and No give "[Yes,No]", and no
  // buttons give "[]".
  std::string list;
  auto add = [&](TMsgDlgButtons b, const char* word) {
    if (buttons & b) list += (list.empty() ? "" : ",") + std::string(word);
  };
  add(mbYes, "Yes");
  add(mbNo, "No");
  add(mbOK, "OK");
  add(mbCancel, "Cancel");
  return "[" + list + "]";
}

class Headless : public FrontEnd, public ChartObserver {
 public:
  Headless(std::unique_ptr<ScriptPlayer> script, std::FILE* out) : script_(std::move(script)), out_(out) {
    script_->SetNotes([this](const std::string& note) { Line(note); });
    SetChartObserver(this);
  }
  ~Headless() override {
    if (ActiveChartObserver() == this) SetChartObserver(nullptr);
  }

  void FormCreated(TForm& form) override {
    // A form created hidden gets its "show" line later, from a Visible change.
    if (form.Visible()) Line("show " + form.Name());
  }

  void Changed(TControl& control, TChange what) override {
    std::string name = QualifiedName(control);
    switch (what) {
      case TChange::Caption:
        Line("caption " + name + " " + Quoted(control.Caption()));
        break;
      case TChange::Visible:
        // Forms are named alone, as show or hide; other controls carry their form's name.
        if (dynamic_cast<TForm*>(&control)) {
          Line((control.Visible() ? "show " : "hide ") + control.Name());
        } else {
          Line("visible " + name + (control.Visible() ? " true" : " false"));
        }
        break;
      case TChange::Enabled:
        Line("enabled " + name + (control.Enabled() ? " true" : " false"));
        break;
      case TChange::Checked:
        Line("checked " + name + (static_cast<TCheckBox&>(control).Checked() ? " true" : " false"));
        break;
      case TChange::Items: {
        auto& box = static_cast<TComboBox&>(control);
        // Only the last item is quoted; an emptied list gives a clear line.
        if (box.Items().empty()) {
          Line("clear " + control.Name());
        } else {
          Line("list " + control.Name() + " " + Quoted(box.Items().back()));
        }
        break;
      }
      case TChange::ItemIndex:
        Line("index " + name + " " + std::to_string(static_cast<TComboBox&>(control).ItemIndex()));
        break;
      // Size and font changes leave no line.
      case TChange::Bounds:
      case TChange::Font:
        break;
    }
  }

  void ChartChanged(TChart& chart) override { ChartLine(chart); }

  void PointAdded(TChartSeries& series, int index) override {
    const TChartPoint& p = series.Points()[index];
    Line("point " + series.Name() + " " + Number(p.X) + " " + Number(p.Y) + " " + Quoted(p.Label));
    // A bar's mark where it says more than the value.
    auto* bar = dynamic_cast<THorizBarSeries*>(&series);
    // Marks are traced only when they are visible and have a note.
    if (bar && bar->MarksVisible() && !bar->MarkNote().empty()) {
      Line("mark " + series.Name() + " " + Quoted(bar->MarkText(index)));
    }
  }

  void SeriesCleared(TChartSeries& series) override { Line("clear " + series.Name()); }

  void ProcessMessages() override {
    // Each call looks for a stop signal, then advances the script by one step.
    CloseOnStopSignal();
    script_->Step();
  }

  void Run() override {
    while (!Application->Terminated()) {
      CloseOnStopSignal();
      // Checked again so that no script step runs after a stop signal has ended the program.
      if (Application->Terminated()) break;
      // Idle runs only when the script had no step to take.
      if (!script_->Step() && !Application->Terminated()) script_->Idle();
    }
  }

  int MessageDlg(const std::string& text, const std::string& detail, TMsgDlgType type,
                 TMsgDlgButtons buttons) override {
    // The detail first: the dialog's line comes once it is answered.
    if (!detail.empty()) Line("detail " + Quoted(detail));
    // Without a usable queued answer: OK if offered, else No, else Cancel. Example: Yes|No with
    // nothing queued returns No; with Yes queued, Yes.
    int result = (buttons & mbOK) ? mrOk : (buttons & mbNo) ? mrNo : mrCancel;
    // A zero from TakeAnswer means nothing is queued; a queued answer is taken only when its
    // button is offered.
    if (int queued = script_->TakeAnswer()) {
      if ((queued == mrYes && (buttons & mbYes)) || (queued == mrNo && (buttons & mbNo)) ||
          (queued == mrOk && (buttons & mbOK))) {
        result = queued;
      }
    }
    const char* word = result == mrYes ? "Yes" : result == mrNo ? "No" : result == mrOk ? "OK" : "Cancel";
    Line(std::string("dialog ") + MsgDlgTypeName(type) + " " + Quoted(text) + " " + ButtonList(buttons) + " -> " +
         word);
    return result;
  }

  int MessageBox(const std::string& text, const std::string& detail, const std::string& caption, unsigned) override {
    // One queued answer is used up, although the box always returns OK.
    script_->TakeAnswer();
    if (!detail.empty()) Line("detail " + Quoted(detail));
    Line("box " + Quoted(caption) + " " + Quoted(text) + " [OK] -> OK");
    return 1;
  }

 private:
  // Each line goes out whole at once: a run that is killed or hangs has
  // still shown everything up to there, also into a pipe or a file.
  void Line(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  static std::string QualifiedName(TControl& control) {
    // A control without an owner form is named alone.
    TForm* form = control.Owner();
    return form ? form->Name() + "." + control.Name() : control.Name();
  }

  void ChartLine(TChart& chart) {
    // An axis reads "auto", "min..max", or "min..auto" when only the maximum is automatic, then
    // its step, e.g. "0..auto step 50".
    auto axis = [](const TChartAxis& a) {
      return (a.Automatic() ? std::string("auto")
                            : Number(a.Minimum()) + ".." + (a.AutomaticMaximum() ? "auto" : Number(a.Maximum()))) +
             " step " + Number(a.Increment());
    };
    std::string line =
        "chart " + chart.Name() + " left " + axis(chart.LeftAxis()) + " bottom " + axis(chart.BottomAxis());
    // The first line for a chart name always differs from the empty default and is printed; later
    // identical axis settings print nothing.
    std::string& last = lastChartLine_[chart.Name()];
    if (line != last) Line(line);
    last = line;
  }

  std::unique_ptr<ScriptPlayer> script_;
  std::FILE* out_;
  // The last axis line written for each chart, keyed by chart name.
  std::map<std::string, std::string> lastChartLine_;
};

}  // namespace

HeadlessLoadResult MakeHeadlessFrontEndFromText(const std::string& script, const std::string& nameForErrors,
                                                std::FILE* transcript) {
  std::string error;
  auto player = ScriptPlayer::FromText(script, nameForErrors, &error);
  // A script that fails to load gives no front end, only its error.
  if (!player) return {nullptr, error};
  return {std::make_unique<Headless>(std::move(player), transcript), {}};
}

HeadlessLoadResult MakeHeadlessFrontEnd(const char* scriptPath, std::FILE* transcript) {
  std::string error;
  auto player = ScriptPlayer::FromFile(scriptPath, &error);
  if (!player) return {nullptr, error};
  return {std::make_unique<Headless>(std::move(player), transcript), {}};
}
