#include "ufg.h"

Tfg* fg = nullptr;
TForm* ReturnWindow = nullptr;

namespace {

// The window's size as it opens, and the least it may be made: the summary
// lines of a drive of 100 GB/s fit its width whole. Under the charts stand the
// three summary lines, room for three more lines that the desktop adds (its
// own notes and figures), and the row of the button. A larger window gives
// the speed chart the height, and every chart and line the width.
constexpr int kWidth = 720;
constexpr int kSummaryTop = 290;
constexpr int kLineHeight = 17;
constexpr int kButtonTop = kSummaryTop + 3 * kLineHeight + 3 * kLineHeight + 2;
constexpr int kHeight = kButtonTop + 25 + 8;

TChart* BarChart(TChart* chart, int top, const std::string& title, double maximum) {
  chart->SetBounds(1, top, kWidth - 2, 53);
  chart->SetAnchors(akLeft | akRight | akBottom);
  chart->SetTitle(title);
  chart->SetLegendVisible(false);
  chart->SetView3D(false);
  chart->SetChart3DPercent(1);
  chart->SetMargins({0, 0, 2, 0});
  chart->SetBackWallColor(clWhite);
  chart->SetBackWallTransparent(true);
  TChartAxis& bottom = chart->BottomAxis();
  bottom.SetAutomatic(false);
  bottom.SetMaximum(maximum);
  bottom.SetMinimum(0);
  chart->LeftAxis().SetLabelsVisible(false);
  return chart;
}

THorizBarSeries* Bar(THorizBarSeries* series, const std::string& format) {
  series->SetSeriesColor(clRed);
  series->SetMarksVisible(true);
  series->SetArrowLength(20);
  series->SetValueFormat(format);
  return series;
}

// A summary line, as wide as the window.
TLabel* SummaryLabel(TLabel* label, int line, const std::string& caption) {
  label->SetBounds(10, kSummaryTop + line * kLineHeight, kWidth - 20, 16);
  label->SetAnchors(akLeft | akRight | akBottom);
  label->SetCaption(caption);
  TFont font;
  font.Height = 13;
  font.Color = clRed;
  label->SetFont(font);
  label->SetVisible(false);
  return label;
}

}  // namespace

Tfg::Tfg() : TForm("fg") {
  SetCaption("Spindlex version 2.61");
  SetClientSize(kWidth, kHeight);
  SetConstraints({kWidth, kHeight});
  SetBorderStyle(bsSizeable);
  SetBorderIcons(biSystemMenu | biMaximize);  // a close box, which acts as Button1
  SetPosition(poDefault);
  TFont font;
  font.Height = 11;
  SetFont(font);

  Chart1 = Add<TChart>("Chart1");
  Chart1->SetBounds(1, 1, kWidth - 1, 175);
  Chart1->SetAnchors(akLeft | akTop | akRight | akBottom);
  Chart1->SetTitle("Sequential Speed (kilobytes per second, higher is better)");
  Chart1->BottomAxis().SetTitle("Drive Position");
  Chart1->BottomAxis().SetIncrement(32);
  TChartAxis& left = Chart1->LeftAxis();
  left.SetAutomatic(false);
  left.SetAutomaticMinimum(false);
  left.SetAutomaticMaximum(true);
  left.SetMinimum(0);
  left.SetIncrement(500);
  left.SetLabelSeparation(2);
  Chart1->SetLegendVisible(true);
  Chart1->SetLegendTopPos(8);
  Chart1->SetView3D(true);
  Chart1->SetChart3DPercent(7);
  Chart1->SetMargins({1, 1, 1, 1});
  Chart1->SetBackWallColor(clWhite);
  Chart1->SetBackWallTransparent(true);

  Series1 = Add<TFastLineSeries>("Series1", Chart1);
  Series1->SetTitle("Read");
  Series1->SetSeriesColor(clRed);

  Chart2 = BarChart(Add<TChart>("Chart2"), 178, "Random Access Time (milliseconds, lower is better)", 25);
  Chart2->LeftAxis().SetIncrement(5);
  Chart2->LeftAxis().SetLabelsOnAxis(false);
  Series2 = Bar(Add<THorizBarSeries>("Series2", Chart2), kAccessMarkFormat);

  Chart3 = BarChart(Add<TChart>("Chart3"), 233, "Read Burst Speed (megabytes per second, higher is better)", 33);
  Series3 = Bar(Add<THorizBarSeries>("Series3", Chart3), "#,##0.#mbps");

  // The row of the button: two small lines of text on its left.
  Label1 = Add<TLabel>("Label1");
  Label1->SetBounds(kWidth - 94 - 10 - 170, kButtonTop + 6, 170, 13);
  Label1->SetAnchors(akRight | akBottom);
  Label1->SetCaption("1 kilobyte = 1,024 bytes");
  Label1->SetFont(font);
  Label2 = Add<TLabel>("Label2");
  Label2->SetBounds(10, kButtonTop + 6, 200, 13);
  Label2->SetAnchors(akLeft | akBottom);
  Label2->SetCaption("Spindlex disk benchmark");
  Label2->SetFont(font);

  Button1 = Add<TButton>("Button1");
  Button1->SetBounds(kWidth - 94, kButtonTop, 75, 25);
  Button1->SetAnchors(akRight | akBottom);
  Button1->SetCaption("Cancel");
  Button1->SetFont(font);
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };

  Label3 = SummaryLabel(Add<TLabel>("Label3"), 0, "Average read speed:");
  Label4 = SummaryLabel(Add<TLabel>("Label4"), 1, "Average write speed:");

  Series4 = Add<TFastLineSeries>("Series4", Chart1);
  Series4->SetTitle("Write");
  Series4->SetSeriesColor(clGreen);

  Label5 = SummaryLabel(Add<TLabel>("Label5"), 2, "CPU utilization:");

  OnClose = [this](TObject* s, TCloseAction& action) { FormClose(s, action); };
}

void Tfg::Button1Click(TObject*) {
  if (Button1->Caption() == "Cancel") {
    CancelRequested = true;
    return;
  }
  if (ReturnWindow) ReturnWindow->SetVisible(true);
  Hide();
}

void Tfg::FormClose(TObject*, TCloseAction& action) {
  action = caNone;  // the button hides the window when it is time
  Button1->Click();
}
