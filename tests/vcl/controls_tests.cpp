// What the controls tell the front end, and when: once per change, never for
// a value set again, nothing before their form is announced.
#include <functional>

#include "recording_frontend.h"

namespace {

using VclChanges = VclTest;

TEST_F(VclChanges, EachSettingReachesTheFrontEndOnceAndOnlyWhenItsValueChanges) {
  auto font = [](std::function<void(TFont&)> edit) {
    TFont f;
    edit(f);
    return f;
  };
  struct Case {
    const char* what;
    std::function<void(TestForm&)> set;
    std::string call;
  } cases[] = {
      {"caption", [](TestForm& f) { f.label->SetCaption("after"); }, "Changed Label1 Caption"},
      {"empty caption", [](TestForm& f) { f.label->SetCaption(""); }, "Changed Label1 Caption"},
      {"hidden", [](TestForm& f) { f.label->SetVisible(false); }, "Changed Label1 Visible"},
      {"disabled", [](TestForm& f) { f.button->SetEnabled(false); }, "Changed Button1 Enabled"},
      {"checked", [](TestForm& f) { f.check->SetChecked(true); }, "Changed CheckBox1 Checked"},
      {"moved", [](TestForm& f) { f.label->SetBounds(11, 20, 100, 50); }, "Changed Label1 Bounds"},
      {"taller", [](TestForm& f) { f.label->SetBounds(10, 20, 100, 51); }, "Changed Label1 Bounds"},
      {"word wrap", [](TestForm& f) { f.label->SetWordWrap(true); }, "Changed Label1 Bounds"},
      {"font name", [&](TestForm& f) { f.label->SetFont(font([](TFont& t) { t.Name = "Arial"; })); },
       "Changed Label1 Font"},
      {"font height", [&](TestForm& f) { f.label->SetFont(font([](TFont& t) { t.Height = 13; })); },
       "Changed Label1 Font"},
      {"font colour", [&](TestForm& f) { f.label->SetFont(font([](TFont& t) { t.Color = clRed; })); },
       "Changed Label1 Font"},
      {"bold", [&](TestForm& f) { f.label->SetFont(font([](TFont& t) { t.Bold = true; })); }, "Changed Label1 Font"},
      {"form caption", [](TestForm& f) { f.SetCaption("Other"); }, "Changed test Caption"},
      {"form shown", [](TestForm& f) { f.Show(); }, "Changed test Visible"},
      {"form size", [](TestForm& f) { f.SetClientSize(500, 300); }, "Changed test Bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestForm* form = CreateTestForm();
    c.set(*form);
    EXPECT_EQ(Calls(), std::vector<std::string>{c.call});
    c.set(*form);  // the same value again is no change
    EXPECT_EQ(Calls(), std::vector<std::string>{c.call});
  }
}

// A form's constructor builds it unseen: the front end first hears of it as
// a whole, with what the constructor set, before OnCreate runs; a form the
// application did not create is never shown.
TEST_F(VclChanges, AFormReachesTheFrontEndWholeWhenTheApplicationCreatesIt) {
  static std::vector<std::string>* calls = nullptr;
  calls = &Calls();
  struct Created : TestForm {
    Created() {
      OnCreate = [](TObject* sender) {
        calls->push_back("OnCreate");
        static_cast<Created*>(sender)->label->SetCaption("set by OnCreate");
      };
    }
  };
  Created* first = nullptr;
  Created* second = nullptr;
  Application->CreateForm(first);
  Application->CreateForm(second);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"FormCreated test \"Test\"", "OnCreate", "Changed Label1 Caption",
                                               "FormCreated test \"Test\"", "OnCreate", "Changed Label1 Caption"}));
  EXPECT_EQ(Application->MainForm(), first);
  EXPECT_TRUE(first->Announced());

  Calls().clear();
  TestForm unseen;
  unseen.label->SetCaption("after");
  unseen.check->SetChecked(true);
  unseen.SetClientSize(500, 400);
  unseen.Show();
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(unseen.Announced());
}

// The new state is shown before OnClick runs; a handler that takes the
// check back (a refused confirmation) leaves it unchecked and is told so.
TEST_F(VclChanges, ACheckBoxFiresOnClickForEveryNewStateWhoeverSetsIt) {
  TestForm* form = CreateTestForm();
  TCheckBox* box = form->check;
  box->OnClick = [this, box](TObject* sender) {
    EXPECT_EQ(sender, box);
    Calls().push_back(box->Checked() ? "OnClick checked" : "OnClick unchecked");
    if (box->Checked()) box->SetChecked(false);
  };
  box->SetChecked(true);
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Changed CheckBox1 Checked", "OnClick checked",
                                               "Changed CheckBox1 Checked", "OnClick unchecked"}));
  Calls().clear();
  box->SetChecked(false);
  EXPECT_TRUE(Calls().empty());
}

// The index always names an entry or is -1, whatever the items and the
// calls; only the user's pick of another entry fires OnChange.
TEST_F(VclChanges, AComboBoxKeepsItsIndexInRangeAndFiresOnChangeOnlyForTheUsersNewPick) {
  TestForm* form = CreateTestForm();
  TComboBox* box = form->combo;
  box->OnChange = [this, box](TObject*) { Calls().push_back("OnChange " + std::to_string(box->ItemIndex())); };
  const std::string items = "Changed ComboBox1 Items", index = "Changed ComboBox1 ItemIndex";
  struct Step {
    const char* what;
    std::function<void()> act;
    int index;
    std::vector<std::string> calls;
  } steps[] = {
      {"index of an empty list", [&] { box->SetItemIndex(0); }, -1, {}},
      {"pick in an empty list", [&] { box->Pick(0); }, -1, {}},
      {"three entries",
       [&] {
         for (const char* e : {"a", "b", "c"}) box->AddItem(e);
       },
       -1,
       {items, items, items}},
      {"set by the program", [&] { box->SetItemIndex(2); }, 2, {index}},
      {"set again", [&] { box->SetItemIndex(2); }, 2, {}},
      {"past the end", [&] { box->SetItemIndex(3); }, -1, {index}},
      {"below -1", [&] { box->SetItemIndex(-2); }, -1, {}},
      {"picked", [&] { box->Pick(1); }, 1, {index, "OnChange 1"}},
      {"picked again", [&] { box->Pick(1); }, 1, {}},
      {"pick past the end", [&] { box->Pick(3); }, 1, {}},
      {"pick of none", [&] { box->Pick(-1); }, 1, {}},
      {"an entry more", [&] { box->AddItem("d"); }, 1, {items}},
      {"emptied", [&] { box->ClearItems(); }, -1, {items}},
      {"pick after emptying", [&] { box->Pick(0); }, -1, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Calls().clear();
    s.act();
    EXPECT_EQ(box->ItemIndex(), s.index);
    EXPECT_EQ(Calls(), s.calls);
  }
  EXPECT_TRUE(box->Items().empty());
}

// Without a front end the model keeps its state and every call returns:
// the message loop does not wait for a front end that is not there.
TEST(VclWithoutAFrontEnd, KeepsItsStateAndReturns) {
  SetFrontEnd(nullptr);
  TestForm* form = nullptr;
  Application->CreateForm(form);
  Application->SetTitle("Title");
  form->label->SetCaption("after");
  form->combo->AddItem("a");
  form->combo->Pick(0);
  form->SetClientSize(500, 400);
  form->Show();
  Application->ProcessMessages();
  Application->Run();
  EXPECT_EQ(form->label->Caption(), "after");
  EXPECT_EQ(form->combo->ItemIndex(), 0);
  EXPECT_TRUE(form->Visible());
  EXPECT_EQ(Application->Title(), "Title");
  form->Close();
  EXPECT_TRUE(Application->Terminated());
  ResetApplication();
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_FALSE(Application->Terminated());
}

}  // namespace
