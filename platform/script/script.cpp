/*
 * Turns a script's text into actions, one per line, and plays them at the program's message pumps.
 * Step runs answers and met waits at once, performs at most one user action per pump, and stops at
 * the first wait not yet met. Answers wait in a queue until TakeAnswer hands them to the next
 * dialog. Idle ends a script that cannot go on, notes why, then closes the main window and
 * terminates the application. Components are looked up by name across all forms, and every refusal
 * becomes a note carrying the script line.
 */
#include "script.h"

#include <cstdlib>
#include <sstream>

#include "frontend.h"
#include "system.h"
#include "tee.h"
#include "vcl.h"

namespace {

using Action = ScriptPlayer::Action;

// Splits a line into words; a quoted word keeps its spaces (and a #), and a
// # outside quotes starts a comment.
bool SplitWords(const std::string& line, std::vector<std::string>* words, std::vector<bool>* quoted) {
  // For example, `click "A # b" # end` gives the words click and A # b, the second marked quoted.
  // A quote right after a word starts a new word. A quote with no closing quote makes the whole
  // line fail.
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '#') {
      break;
    } else if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
    } else if (line[i] == '"') {
      std::size_t close = line.find('"', i + 1);
      if (close == std::string::npos) return false;
      words->push_back(line.substr(i + 1, close - i - 1));
      quoted->push_back(true);
      i = close + 1;
    } else {
      std::size_t end = line.find_first_of(" \t\r\"#", i);
      if (end == std::string::npos) end = line.size();
      words->push_back(line.substr(i, end - i));
      quoted->push_back(false);
      i = end;
    }
  }
  return true;
}

bool ParseCount(const std::string& word, int* value) {
  // Allowing at most nine digits keeps atoi below INT_MAX. Signs are refused, and "0" is accepted
  // here for callers to range-check.
  if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::atoi(word.c_str());
  return true;
}

// Finds "NAME" or "FORM.NAME" among the forms, the first created first.
TComponent* Find(const std::string& name) {
  // With a dot, the first form whose name matches decides the result, even when it lacks the
  // component. Without a dot, the first form holding the name wins.
  std::size_t dot = name.find('.');
  for (const auto& form : Application->Forms()) {
    if (dot != std::string::npos) {
      if (form->Name() == name.substr(0, dot)) return form->FindComponent(name.substr(dot + 1));
    } else if (TComponent* c = form->FindComponent(name)) {
      return c;
    }
  }
  return nullptr;
}

// What a component is, in the words of a note.
const char* KindOf(const TComponent* c) {
  // The first cast that succeeds picks the word. Anything unlisted is just "component".
  if (dynamic_cast<const TForm*>(c)) return "window";
  if (dynamic_cast<const TButton*>(c)) return "button";
  if (dynamic_cast<const TCheckBox*>(c)) return "check box";
  if (dynamic_cast<const TComboBox*>(c)) return "list";
  if (dynamic_cast<const TLabel*>(c)) return "label";
  if (dynamic_cast<const TChart*>(c)) return "chart";
  if (dynamic_cast<const TChartSeries*>(c)) return "series";
  return "component";
}

}  // namespace

std::unique_ptr<ScriptPlayer> ScriptPlayer::FromText(const std::string& text, const std::string& name,
                                                     std::string* error) {
  auto player = std::make_unique<ScriptPlayer>();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // Blank and comment lines are counted too, so error lines and note lines match the file.
  while (std::getline(in, line)) {
    ++number;
    std::vector<std::string> w;
    std::vector<bool> quoted;
    // Returns nullptr, which becomes an empty unique_ptr, with "NAME:LINE: why" left in *error.
    auto bad = [&](const std::string& why) {
      *error = name + ":" + std::to_string(number) + ": " + why;
      return nullptr;
    };
    if (!SplitWords(line, &w, &quoted)) return bad("unterminated quote");
    if (w.empty()) continue;
    Action a{};
    a.line = number;
    const std::string& verb = w[0];
    if (verb == "select") {
      // Rows are counted from 1, so "select 0" is refused here rather than at play time.
      if (w.size() != 2 || !ParseCount(w[1], &a.number) || a.number < 1) return bad("select takes a row number from 1");
      a.kind = Action::kSelect;
    } else if (verb == "check" || verb == "uncheck" || verb == "click") {
      // A quoted word cannot be a component name.
      if (w.size() != 2 || quoted[1]) return bad(verb + " takes one component name");
      a.kind = verb == "check" ? Action::kCheck : verb == "uncheck" ? Action::kUncheck : Action::kClick;
      a.name = w[1];
    } else if (verb == "answer") {
      if (w.size() != 2 || (w[1] != "Yes" && w[1] != "No" && w[1] != "OK")) return bad("answer takes Yes, No or OK");
      a.kind = Action::kAnswer;
      a.name = w[1];
    } else if (verb == "wait") {
      // The third word picks the kind. `wait Label1 "Done"` waits for a caption, while `wait
      // Series1 100` waits for a point count.
      if (w.size() != 3 || quoted[1]) return bad("wait takes a name and a point count or a quoted caption");
      a.name = w[1];
      if (quoted[2]) {
        a.kind = Action::kWaitCaption;
        a.text = w[2];
      } else if (ParseCount(w[2], &a.number)) {
        a.kind = Action::kWaitPoints;
      } else {
        return bad("wait takes a point count or a quoted caption");
      }
    } else if (verb == "close") {
      if (w.size() != 1) return bad("close takes nothing");
      a.kind = Action::kClose;
    } else {
      return bad("unknown action \"" + verb + "\"");
    }
    player->actions_.push_back(a);
  }
  return player;
}

std::unique_ptr<ScriptPlayer> ScriptPlayer::FromFile(const char* path, std::string* error) {
  // A missing or empty path gives a player with no actions, so Idle closes the main window at
  // once.
  if (!path || !*path) return FromText("", "", error);
  std::string text;
  std::string problem;
  if (!win32::ReadUserFile(path, "script", &text, &problem)) {
    *error = std::string(path) + ": " + problem;
    return nullptr;
  }
  return FromText(text, path, error);
}

void ScriptPlayer::Note(const std::string& text) {
  if (notes_) notes_(OneLine(text));
}

int ScriptPlayer::TakeAnswer() {
  if (answers_.empty()) return 0;
  int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

bool ScriptPlayer::Step() {
  bool progressed = false;
  while (next_ < actions_.size()) {
    const Action a = actions_[next_];
    // Answers are queued in script order and do not end the pump. With "answer Yes" followed by
    // "click B", one Step queues mrYes and then clicks B.
    if (a.kind == Action::kAnswer) {
      answers_.push_back(a.name == "Yes" ? mrYes : a.name == "No" ? mrNo : mrOk);
      ++next_;
      progressed = true;
      continue;
    }
    if (a.kind == Action::kWaitPoints || a.kind == Action::kWaitCaption) {
      // An unmet wait leaves next_ on itself, so it is checked again at the next pump.
      if (!Met(a)) return progressed;
      ++next_;
      progressed = true;
      continue;
    }
    // next_ moves on before Perform, so the action counts as done even when Perform refuses it.
    // Any Step reached while it runs starts at the following action.
    ++next_;
    Perform(a);
    return true;
  }
  return progressed;
}

void ScriptPlayer::Idle() {
  // Being idle with actions left means the current action, a wait, cannot be met. The note says
  // why, and the script is then marked finished.
  if (next_ < actions_.size()) {
    const Action& a = actions_[next_];
    std::string why = "the program is idle";
    if (a.kind == Action::kWaitPoints || a.kind == Action::kWaitCaption) {
      // A wait that names nothing, or something that cannot meet it, says so.
      TComponent* c = Find(a.name);
      if (!c) {
        why = "no component " + a.name;
      } else if (a.kind == Action::kWaitPoints && !dynamic_cast<TChartSeries*>(c)) {
        why = a.name + " is a " + KindOf(c) + ", not a series";
      } else if (a.kind == Action::kWaitCaption && !dynamic_cast<TControl*>(c)) {
        why = a.name + " is a " + KindOf(c) + ", which has no caption";
      }
    }
    Note("script " + std::to_string(a.line) + ": cannot go on, " + why);
    next_ = actions_.size();
  }
  // This runs whether or not the script finished.
  if (TForm* main = Application->MainForm()) main->Close();
  Application->Terminate();
}

bool ScriptPlayer::Met(const Action& a) const {
  TComponent* c = Find(a.name);
  // A missing component or a wrong kind counts as not met, and Idle explains it later. Because the
  // test is >=, "wait S 0" passes as soon as S exists.
  if (a.kind == Action::kWaitPoints) {
    auto* series = dynamic_cast<TChartSeries*>(c);
    return series && series->Count() >= a.number;
  }
  auto* control = dynamic_cast<TControl*>(c);
  return control && control->Caption() == a.text;
}

// A user can only reach a control of the kind the action needs that is
// enabled and on a shown window.
bool ScriptPlayer::Reachable(const Action& a, TComponent* found, TControl* control, const char* kind) {
  if (!found) {
    Note("script " + std::to_string(a.line) + ": no component " + a.name);
    return false;
  }
  if (!control) {
    Note("script " + std::to_string(a.line) + ": " + a.name + " is a " + KindOf(found) + ", not a " + kind);
    return false;
  }
  // Only the direct owner's visibility is checked.
  if (!control->Enabled() || !control->Visible() || (control->Owner() && !control->Owner()->Visible())) {
    Note("script " + std::to_string(a.line) + ": " + a.name + " cannot be reached");
    return false;
  }
  return true;
}

void ScriptPlayer::Perform(const Action& a) {
  if (a.kind == Action::kClose) {
    if (TForm* main = Application->MainForm()) main->Close();
    return;
  }
  if (a.kind == Action::kSelect) {
    Action named = a;  // a note names the list the action picks from
    // Select always acts on cbdrive. The copy lets notes name that list rather than the action's
    // empty name.
    named.name = "cbdrive";
    TComponent* found = Find(named.name);
    auto* list = dynamic_cast<TComboBox*>(found);
    if (!Reachable(named, found, list, "list")) return;
    // Script rows start at 1 and Pick takes 0-based rows. "select 3" on a two-row list is noted as
    // "no row 3".
    if (a.number > static_cast<int>(list->Items().size())) {
      Note("script " + std::to_string(a.line) + ": no row " + std::to_string(a.number));
      return;
    }
    list->Pick(a.number - 1);
    return;
  }
  TComponent* c = Find(a.name);
  if (a.kind == Action::kClick) {
    auto* button = dynamic_cast<TButton*>(c);
    if (Reachable(a, c, button, "button")) button->Click();
    return;
  }
  auto* box = dynamic_cast<TCheckBox*>(c);
  // Only check and uncheck reach this point, so the box is set to true for check and false for
  // uncheck.
  if (Reachable(a, c, box, "check box")) box->SetChecked(a.kind == Action::kCheck);
}
