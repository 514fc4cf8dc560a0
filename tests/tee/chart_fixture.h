// An observer that records what the chart model tells it, in order, and a
// form with two charts: a line series on the first, a bar series on the second.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend.h"  // ResetApplication
#include "tee.h"

class RecordingObserver : public ChartObserver {
 public:
  void ChartChanged(TChart& chart) override { calls.push_back("ChartChanged " + chart.Name()); }
  // With the X of the point at index: the point is in place when the observer hears of it.
  void PointAdded(TChartSeries& series, int index) override {
    calls.push_back("PointAdded " + series.Name() + " " + std::to_string(index) + " x" +
                    std::to_string(static_cast<int>(series.Points().at(index).X)));
  }
  void SeriesCleared(TChartSeries& series) override { calls.push_back("SeriesCleared " + series.Name()); }

  std::vector<std::string> calls;
};

class ChartForm : public TForm {
 public:
  ChartForm() : TForm("charts") {
    Chart1 = Add<TChart>("Chart1");
    Chart2 = Add<TChart>("Chart2");
    Series1 = Add<TFastLineSeries>("Series1", Chart1);
    Series2 = Add<THorizBarSeries>("Series2", Chart2);
  }

  TChart* Chart1;
  TChart* Chart2;
  TFastLineSeries* Series1;
  THorizBarSeries* Series2;
};

// The recording observer set for each test; a fresh Application after it.
class TeeTest : public testing::Test {
 protected:
  void SetUp() override { SetChartObserver(&observer_); }
  void TearDown() override {
    SetChartObserver(nullptr);
    ResetApplication();
  }

  // A ChartForm the application has announced (no front end is needed for that).
  static ChartForm* CreateChartForm() {
    ChartForm* form = nullptr;
    Application->CreateForm(form);
    return form;
  }
  std::vector<std::string>& Calls() { return observer_.calls; }

  RecordingObserver observer_;
};
