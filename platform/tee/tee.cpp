#include "tee.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "hooks.h"

namespace {

ChartObserver*& ObserverSlot() {
  static ChartObserver* observer = nullptr;
  return observer;
}

// The observer, where the component's form is known to the front end.
ChartObserver* ObserverOf(const TComponent& component) {
  const TForm* form = component.Owner();
  return form && form->Announced() ? ObserverSlot() : nullptr;
}

}  // namespace

void SetChartObserver(ChartObserver* observer) { ObserverSlot() = observer; }

ChartObserver* ActiveChartObserver() { return ObserverSlot(); }

void TChartAxis::Changed() { chart_->NotifyChanged(); }

void TChartAxis::SetAutomatic(bool on) {
  automatic_ = on;
  // Leaving automatic fixes both ends, as the chart library does.
  if (!on) automaticMinimum_ = automaticMaximum_ = false;
  Changed();
}

void TChartAxis::SetAutomaticMinimum(bool on) {
  automaticMinimum_ = on;
  Changed();
}

void TChartAxis::SetAutomaticMaximum(bool on) {
  automaticMaximum_ = on;
  Changed();
}

void TChartAxis::SetMinimum(double value) {
  if (value > maximum_) throw ETeeError("Axis minimum value must be <= maximum.");
  minimum_ = value;
  Changed();
}

void TChartAxis::SetMaximum(double value) {
  if (value < minimum_) throw ETeeError("Axis maximum value must be >= minimum.");
  maximum_ = value;
  Changed();
}

void TChartAxis::SetIncrement(double value) {
  if (value < 0) throw ETeeError("Axis increment must be >= 0.");
  increment_ = value;
  Changed();
}

void TChartAxis::SetTitle(const std::string& title) {
  title_ = title;
  Changed();
}

void TChartAxis::SetLabelsVisible(bool on) {
  labelsVisible_ = on;
  Changed();
}

TChartSeries::TChartSeries(TForm* owner, const std::string& name, TChart* chart)
    : TComponent(owner, name), chart_(chart) {
  chart->AddSeries(this);
}

int TChartSeries::AddXY(double x, double y, const std::string& label, TColor color) {
  win32::TraceCall("AddXY");
  if (color == clTeeColor) color = color_;
  // Points arrive in ascending X; an out-of-order one is inserted in place.
  auto at = points_.end();
  if (!points_.empty() && x < points_.back().X) {
    at = std::upper_bound(points_.begin(), points_.end(), x, [](double v, const TChartPoint& p) { return v < p.X; });
  }
  int index = static_cast<int>(at - points_.begin());
  points_.insert(at, TChartPoint{x, y, label, color});
  if (ChartObserver* o = ObserverOf(*this)) o->PointAdded(*this, index);
  return index;
}

void TChartSeries::Clear() {
  points_.clear();
  if (ChartObserver* o = ObserverOf(*this)) o->SeriesCleared(*this);
}

void TChartSeries::Repaint() { chart_->Repaint(); }

std::string THorizBarSeries::MarkText(int index) const {
  return FormatFloat(valueFormat_, Points().at(index).X) + markNote_;
}

TChart::TChart(TForm* owner, const std::string& name) : TControl(owner, name) {}

void TChart::NotifyChanged() {
  if (ChartObserver* o = ObserverOf(*this)) o->ChartChanged(*this);
}

namespace {

// The finite magnitude with `decimals` places in fixed notation, an exact half
// rounded away from zero as the program's own numbers are (a correctly
// rounded conversion takes it to even): the exact value's digits are cut
// after the last place kept, and a first dropped digit of 5 or more raises
// that place. Locale-free digits.
std::string HalfAwayFixed(double magnitude, int decimals) {
  constexpr int kGuardDigits = 30;
  std::vector<char> buf(330 + decimals + kGuardDigits);  // room for 1.8e308 in full
  std::string text(buf.data(), std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::fixed,
                                             decimals + kGuardDigits)
                                   .ptr);
  const std::size_t point = text.find('.');
  const bool up = text[point + 1 + decimals] >= '5';
  text.resize(decimals > 0 ? point + 1 + decimals : point);
  if (!up) return text;
  int i = static_cast<int>(text.size()) - 1;
  for (; i >= 0; --i) {
    if (text[i] == '.') continue;
    if (text[i] != '9') break;
    text[i] = '0';
  }
  if (i >= 0) {
    ++text[i];
  } else {
    text.insert(text.begin(), '1');
  }
  return text;
}

}  // namespace

std::string FormatFloat(const std::string& format, double value) {
  // Split the format into its number part and the text that follows it.
  std::size_t end = format.find_first_not_of("#0,.");
  std::string number = format.substr(0, end);
  std::string suffix = end == std::string::npos ? "" : format.substr(end);
  // No digits to round or group: the value is named, the unit follows.
  if (std::isnan(value)) return "NAN" + suffix;
  if (std::isinf(value)) return (value < 0 ? "-INF" : "INF") + suffix;
  bool grouped = number.find(',') != std::string::npos;
  std::size_t point = number.find('.');
  int optional = 0, required = 0;
  if (point != std::string::npos) {
    for (char c : number.substr(point + 1)) {
      if (c == '0') ++required;
      if (c == '#') ++optional;
    }
  }
  int decimals = required + optional;
  std::string text = HalfAwayFixed(std::fabs(value), decimals);
  std::string whole = text.substr(0, text.find('.'));
  std::string fraction = decimals > 0 ? text.substr(text.find('.') + 1) : "";
  while (static_cast<int>(fraction.size()) > required && !fraction.empty() && fraction.back() == '0') {
    fraction.pop_back();
  }
  if (grouped) {
    for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(i, ",");
  }
  bool negative = std::signbit(value) && (whole.find_first_not_of("0,") != std::string::npos ||
                                          fraction.find_first_not_of('0') != std::string::npos);
  return (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction) + suffix;
}
