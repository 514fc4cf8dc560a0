// The program's two windows and the behaviour of each kind of control.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "qt_fixture.h"
#include "ui/ufg.h"
#include "ui/zodu1.h"

namespace {

using FormTest = QtFrontEndTest;

TEST_F(FormTest, ProgramWindowsHaveTheirClientSizeCaptionAndBorder) {
  // CreateForm fills the pointer it is given, so fm and fg name the created forms from here on;
  // the loop below depends on both being set.
  Application->CreateForm(fm);
  Application->CreateForm(fg);
  struct Case {
    TForm* form;
    QSize size;
    // A resizable window keeps its opening size as its minimum only. A fixed one also has that
    // size as its maximum, which is what the check on maximumSize below tells apart.
    bool resizable;  // from its size up, with a maximize box
  } cases[] = {{fm, {365, 138}, false}, {fg, {720, 427}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form->Name());
    // Every check below is of the Qt window that shows the form, found through the form it was
    // made for, not of the form model itself.
    FormWindow* w = WindowOf(*c.form);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), c.size);
    EXPECT_EQ(w->minimumSize(), c.size);
    EXPECT_EQ(w->maximumSize() == c.size, !c.resizable);
    EXPECT_EQ(w->windowTitle(), "Spindlex version 2.61");
    Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(bool(flags & Qt::WindowMaximizeButtonHint), c.resizable);
    // Both forms have been created but not shown, so a window made visible at creation would fail
    // here.
    EXPECT_FALSE(w->isVisible()) << "shown only when the program shows it";
  }
}

TEST_F(FormTest, TheApplicationIsNamedByItsTitleAndTheWindowsByTheirCaptions) {
  Application->SetTitle("Spindlex");
  Application->CreateForm(fm);
  EXPECT_EQ(QCoreApplication::applicationName(), "Spindlex");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Spindlex");
  EXPECT_EQ(WindowOf(*fm)->windowTitle(), "Spindlex version 2.61");
}

// Every control, of both windows, where the model puts it; labels and check
// boxes may grow to their text but never shrink.
TEST_F(FormTest, EveryControlStandsAtItsModelBounds) {
  Application->CreateForm(fm);
  Application->CreateForm(fg);
  int checked = 0;
  // The casts give the initializer list one element type, since fm and fg are of different form
  // classes.
  for (TForm* form : {static_cast<TForm*>(fm), static_cast<TForm*>(fg)}) {
    for (const auto& component : form->Components()) {
      auto* control = dynamic_cast<TControl*>(component.get());
      // Components that are not controls have no widget and no bounds, so they are skipped and not
      // counted.
      if (!control) continue;
      SCOPED_TRACE(form->Name() + "." + control->Name());
      QWidget* w = WidgetOf(*form, control->Name());
      ASSERT_NE(w, nullptr);
      QRect g = w->geometry();
      EXPECT_EQ(g.topLeft(), QPoint(control->Left(), control->Top()));
      auto* model = dynamic_cast<TLabel*>(control);
      // A label that does not wrap and a check box may each be wider than the model. A wrapped
      // label must keep its width exactly, because that width decides where its lines break.
      bool label = model, check = dynamic_cast<TCheckBox*>(control);
      if (model && model->WordWrap()) {
        EXPECT_EQ(g.width(), control->Width()) << "a word-wrapped label keeps its width";
      } else if (label || check) {
        EXPECT_GE(g.width(), control->Width());
        EXPECT_GE(g.width(), w->sizeHint().width()) << "its text is not cut off";
      } else {
        EXPECT_EQ(g.width(), control->Width());
      }
      // Only labels may be taller than the model; check boxes keep their height exactly, like
      // every other control.
      if (label) {
        EXPECT_GE(g.height(), control->Height());
      } else {
        EXPECT_EQ(g.height(), control->Height());
      }
      // isVisibleTo compares against the window rather than the screen, so the control's own
      // visibility is tested even though neither window has been shown.
      EXPECT_EQ(w->isVisibleTo(w->window()), control->Visible());
      ++checked;
    }
  }
  // The total is 16, so a control that was skipped or added on either window changes it.
  EXPECT_EQ(checked, 7 + 9) << "seven controls on the main window, nine on the results window";
}

// The notes under the main window's options break into lines at its width,
// and the window grows to show them all; without notes it keeps its size.
TEST_F(FormTest, TheMainWindowGrowsToShowItsNotesWhole) {
  Application->CreateForm(fm);
  // The window is shown first, so the notes label gets real geometry and the window can resize
  // around it.
  fm->Show();
  FormWindow* window = WindowOf(*fm);
  auto* notes = WidgetOf<QLabel>(*fm, "Label4");
  ASSERT_NE(notes, nullptr);
  EXPECT_FALSE(notes->isVisible());
  std::string text = "/dev/loop3, 256.0 MiB: read tests only: it holds a signature (ext4)";
  // Adds four long lines for /dev/sdb to /dev/sde after the first, five lines in all, each far
  // wider than 345 pixels, so they must wrap.
  for (int i = 0; i < 4; ++i) {
    text += "\nNot listed: /dev/sd" + std::string(1, char('b' + i)) +
            ": cannot be opened: this user may not open it; run Spindlex as root, add the user to the group disk";
  }
  fm->Label4->SetCaption(text);
  fm->Label4->SetVisible(true);
  // The label's new text and visibility take effect on the layout only once pending events have
  // run.
  Application->ProcessMessages();
  // 345 is the 365-pixel client width less 20, so the label keeps its model width and wraps inside
  // it.
  EXPECT_EQ(notes->width(), 345);
  // A height of at least heightForWidth means every wrapped line fits in the label.
  EXPECT_GE(notes->height(), notes->heightForWidth(notes->width()));
  EXPECT_LE(notes->geometry().bottom(), window->height()) << "the last line is inside the window";
  EXPECT_EQ(window->width(), 365);
  EXPECT_GT(window->height(), 138);
  fm->Label4->SetVisible(false);
  Application->ProcessMessages();
  // Hiding the notes shrinks the window back to the exact model size, not just to any smaller
  // height.
  EXPECT_EQ(window->size(), QSize(365, 138));
}

// The closed list shows a long name cut in its middle, so that the access
// it is listed with and the path at its end both stay; the whole name is
// its tooltip, and the open list is wide enough for it.
TEST_F(FormTest, TheDriveListNeverCutsTheEndsOfAName) {
  Application->CreateForm(fm);
  fm->Show();
  const std::string name =
      "(Read/Write) /home/someone/benchmarks/images/a-rather-long-folder-name/blank.img, "
      "256.0 MiB, /dev/loop12";
  fm->cbdrive->AddItem(name);
  // The just-added name is the last item, at index size minus one, so it becomes the shown entry.
  fm->cbdrive->SetItemIndex(static_cast<int>(fm->cbdrive->Items().size()) - 1);
  Application->ProcessMessages();
  auto* list = WidgetOf<ElidingComboBox>(*fm, "cbdrive");
  ASSERT_NE(list, nullptr);
  const QString shown = list->ShownText();
  // Unless the shown text is shorter, no eliding happened, and the start and end checks below
  // would pass without testing anything.
  EXPECT_LT(shown.size(), static_cast<int>(name.size())) << "the case that matters: it does not fit";
  EXPECT_TRUE(shown.startsWith("(Read/Write) /home")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("MiB, /dev/loop12")) << shown.toStdString();
  EXPECT_EQ(list->toolTip().toStdString(), name);
  list->showPopup();
  // The popup is measured while it is open; its view must be at least as wide as the whole name's
  // advance in the view's own font.
  EXPECT_GE(list->view()->width(), list->view()->fontMetrics().horizontalAdvance(QString::fromStdString(name)));
  list->hidePopup();
}

TEST_F(FormTest, MainWindowFontsTabOrderAndDefaultButton) {
  Application->CreateForm(fm);
  auto* status = WidgetOf<QLabel>(*fm, "Label3");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->font().pixelSize(), 16);
  EXPECT_TRUE(status->font().bold());
  // Monospaced by its glyphs: some monospace fonts do not carry the fixed-pitch flag.
  QFontMetrics metrics(status->font());
  // For example, a proportional font gives 'i' a much smaller advance than 'W', so equal advances
  // show a monospace face.
  EXPECT_EQ(metrics.horizontalAdvance('i'), metrics.horizontalAdvance('W'));
  EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(WidgetOf(*fm, "Label2")->font().pixelSize(), 11);
  // The main window's background takes the application's button colour, not its usual window
  // colour.
  EXPECT_EQ(WindowOf(*fm)->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));

  const char* order[] = {"cbdrive", "Button2", "cbwrite", "cbSizeCheck"};
  // i runs 0 to 2, checking the three links cbdrive to Button2, Button2 to cbwrite, and cbwrite to
  // cbSizeCheck.
  for (int i = 0; i + 1 < 4; ++i) {
    EXPECT_EQ(WidgetOf(*fm, order[i])->nextInFocusChain(), WidgetOf(*fm, order[i + 1])) << order[i];
  }
  EXPECT_TRUE(WidgetOf<QComboBox>(*fm, "cbdrive")->isEditable() == false);
  EXPECT_TRUE(WidgetOf<QPushButton>(*fm, "Button2")->isDefault());
}

// A form with one of each control and counters on their events.
class ControlsForm : public TestForm {
 public:
  // Put adds each control and sets its left, top, width and height. The counters let tests see how
  // many times each event handler ran.
  ControlsForm() {
    button = Put<TButton>("button", 200, 10, 75, 25);
    check = Put<TCheckBox>("check", 10, 50, 150, 17);
    combo = Put<TComboBox>("combo", 10, 10, 150, 21);
    label = Put<TLabel>("label", 10, 80, 40, 13);
    button->SetCaption("Go");
    check->SetCaption("Option");
    button->SetDefault(true);
    // The handlers only count; the tests compare the counts with the model's and the widgets'
    // state.
    button->OnClick = [this](TObject*) { ++clicks; };
    check->OnClick = [this](TObject*) { ++toggles; };
    combo->OnChange = [this](TObject*) { ++changes; };
  }
  TButton* button;
  TCheckBox* check;
  TComboBox* combo;
  TLabel* label;
  int clicks = 0, toggles = 0, changes = 0;
};

class ControlTest : public QtFrontEndTest {
 protected:
  void SetUp() override {
    QtFrontEndTest::SetUp();
    // Each test gets a fresh, shown form, since the fixture's TearDown resets the front end and
    // the program state.
    f = Create<ControlsForm>();
    f->Show();
  }
  template <class W>
  W* Widget(const std::string& name) {
    return WidgetOf<W>(*f, name);
  }
  ControlsForm* f = nullptr;
};

TEST_F(ControlTest, CheckBoxUserToggleFiresOnceAndProgramChangesFollow) {
  auto* box = Widget<QCheckBox>("check");
  // The click lands on the check indicator, 6 pixels in and halfway down, rather than on the
  // caption.
  const QPoint indicator(6, box->height() / 2);
  QTest::mouseClick(box, Qt::LeftButton, {}, indicator);
  EXPECT_TRUE(f->check->Checked());
  EXPECT_EQ(f->toggles, 1);
  f->check->SetChecked(false);  // the model fires OnClick itself; the widget must not add one
  Application->ProcessMessages();
  EXPECT_FALSE(box->isChecked());
  // Two toggles: one from the user's click, and one from SetChecked, which the model fires itself.
  EXPECT_EQ(f->toggles, 2);

  // A handler that refuses the new state: the box shows the model's state.
  f->check->OnClick = [this](TObject*) {
    ++f->toggles;
    if (f->check->Checked()) f->check->SetChecked(false);
  };
  // The user checks the box, the handler unchecks it, and the widget must end up showing the
  // model's unchecked state.
  QTest::mouseClick(box, Qt::LeftButton, {}, indicator);
  EXPECT_FALSE(f->check->Checked());
  EXPECT_FALSE(box->isChecked());
}

TEST_F(ControlTest, ComboShowsItemsAndAUserPickGoesThroughPick) {
  f->combo->AddItem("first");
  f->combo->AddItem("second");
  f->combo->SetItemIndex(0);
  auto* box = Widget<QComboBox>("combo");
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->itemText(1), "second");
  EXPECT_EQ(box->currentIndex(), 0);
  // SetItemIndex(0) and the AddItem calls have fired no OnChange.
  EXPECT_EQ(f->changes, 0) << "a program change fires nothing";
  box->setFocus();
  // The Down key moves the selection from index 0 to 1 as a user would. The model must follow and
  // fire exactly once.
  QTest::keyClick(box, Qt::Key_Down);
  EXPECT_EQ(f->combo->ItemIndex(), 1);
  EXPECT_EQ(f->changes, 1);
  // Clearing the model's items must empty the widget as well.
  f->combo->ClearItems();
  EXPECT_EQ(box->count(), 0);
}

TEST_F(ControlTest, ComboActivatedOnTheChosenEntryFiresNothing) {
  f->combo->AddItem("first");
  f->combo->AddItem("second");
  f->combo->SetItemIndex(1);
  auto* box = Widget<QComboBox>("combo");
  // Emitting activated directly stands for a pick from the open list, without opening a popup.
  emit box->activated(1);  // the user opens the list and takes the same entry
  EXPECT_EQ(f->changes, 0);
  emit box->activated(0);
  EXPECT_EQ(f->changes, 1);
  EXPECT_EQ(f->combo->ItemIndex(), 0);
}

TEST_F(ControlTest, ButtonClickAndEnterPressTheDefaultButtonOnlyWhenEnabled) {
  auto* push = Widget<QPushButton>("button");
  EXPECT_EQ(push->text(), "Go");
  QTest::mouseClick(push, Qt::LeftButton);
  EXPECT_EQ(f->clicks, 1);
  auto* combo = Widget<QComboBox>("combo");
  combo->setFocus();
  // Return pressed in the combo box reaches the form's default button, which raises the click
  // count to 2.
  QTest::keyClick(combo, Qt::Key_Return);
  EXPECT_EQ(f->clicks, 2);
  f->button->SetEnabled(false);
  EXPECT_FALSE(push->isEnabled());
  // Once the button is disabled, neither Return nor a mouse click reaches OnClick, so the count
  // stays at 2.
  QTest::keyClick(combo, Qt::Key_Return);
  QTest::mouseClick(push, Qt::LeftButton);
  EXPECT_EQ(f->clicks, 2);
}

TEST_F(ControlTest, CaptionAndVisibilityChangesReachTheWidgets) {
  auto* label = Widget<QLabel>("label");
  f->label->SetCaption("a caption much wider than the label was laid out");
  EXPECT_EQ(label->text(), "a caption much wider than the label was laid out");
  // The label started 40 pixels wide and must widen to its new text.
  EXPECT_GE(label->width(), label->sizeHint().width()) << "labels grow to their text";
  f->label->SetVisible(false);
  EXPECT_FALSE(label->isVisible());
  // A form caption set after the form is shown still reaches the window title.
  f->SetCaption("renamed");
  EXPECT_EQ(WindowOf(*f)->windowTitle(), "renamed");
  f->Hide();
  EXPECT_FALSE(WindowOf(*f)->isVisible());
}

TEST_F(FormTest, TheResultsCloseBoxActsAsItsButtonAndClosingTheMainWindowEndsTheLoop) {
  Application->CreateForm(fm);
  Application->CreateForm(fg);
  fm->Show();
  fg->Show();
  FormWindow* results = WindowOf(*fg);
  // "Cancel": the run is asked to stop; the window stays for its results.
  EXPECT_FALSE(results->close());
  EXPECT_TRUE(results->isVisible());
  EXPECT_TRUE(fg->CancelRequested);
  // "&Ok": back to the window the run came from.
  fg->Button1->SetCaption("&Ok");
  // With the caption now "&Ok", closing the results window hides it and shows ReturnWindow. That
  // is why fm is hidden just before.
  ReturnWindow = fm;
  fm->Hide();
  results->close();
  EXPECT_FALSE(fg->Visible());
  EXPECT_TRUE(fm->Visible());

  FormWindow* main = WindowOf(*fm);
  // The zero-delay timer delivers the close from inside the loop that Run starts; Run must then
  // return with the application terminated.
  QTimer::singleShot(0, main, [main] { main->close(); });
  Application->Run();  // returns once the close has ended the application
  EXPECT_TRUE(Application->Terminated());
  EXPECT_FALSE(fm->Visible());
  EXPECT_FALSE(main->isVisible());
}

}  // namespace
