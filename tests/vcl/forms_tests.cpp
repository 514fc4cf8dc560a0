// A form's size and its controls' anchors, its constraints, and its close.
#include <optional>
#include <ostream>

#include "recording_frontend.h"

namespace {

using VclForms = VclTest;

struct Bounds {
  int left, top, width, height;
  bool operator==(const Bounds&) const = default;
};

Bounds BoundsOf(const TControl& c) { return {c.Left(), c.Top(), c.Width(), c.Height()}; }

void PrintTo(const Bounds& b, std::ostream* os) {
  *os << "(" << b.left << ", " << b.top << ", " << b.width << ", " << b.height << ")";
}

// Each control starts at (10, 20, 100, 50) on a 400 x 300 form that grows to
// 450 x 330: it keeps its distance to the sides its anchors name.
TEST_F(VclForms, ControlsFollowTheFormsSizeAsTheirAnchorsSay) {
  struct Case {
    const char* name;
    TAnchors anchors;
    Bounds grown;
  } cases[] = {
      {"topLeft", akLeft | akTop, {10, 20, 100, 50}},
      {"leftRight", akLeft | akTop | akRight, {10, 20, 150, 50}},   // grows with the width
      {"right", akTop | akRight, {60, 20, 100, 50}},                // moves with the right edge
      {"topBottom", akLeft | akTop | akBottom, {10, 20, 100, 80}},  // grows with the height
      {"bottom", akLeft | akBottom, {10, 50, 100, 50}},             // moves with the bottom edge
      {"all", akLeft | akTop | akRight | akBottom, {10, 20, 150, 80}},
      {"rightBottom", akRight | akBottom, {60, 50, 100, 50}},
      {"none", 0, {10, 20, 100, 50}},
  };
  TestForm* form = CreateTestForm();
  for (const Case& c : cases) {
    TLabel* label = form->Add<TLabel>(c.name);
    label->SetBounds(10, 20, 100, 50);
    label->SetAnchors(c.anchors);
  }
  const Bounds start{10, 20, 100, 50};

  Calls().clear();
  form->SetClientSize(450, 330);
  EXPECT_EQ(form->ClientWidth(), 450);
  EXPECT_EQ(form->ClientHeight(), 330);
  std::vector<std::string> moved = {"Changed test Bounds"};  // the form first, then what moved with it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BoundsOf(static_cast<TControl&>(*form->FindComponent(c.name))), c.grown);
    if (!(c.grown == start)) moved.push_back("Changed " + std::string(c.name) + " Bounds");
  }
  EXPECT_EQ(Calls(), moved);

  // Back to its first size, every control is where it was.
  form->SetClientSize(400, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BoundsOf(static_cast<TControl&>(*form->FindComponent(c.name))), start);
  }
}

// The form is never smaller than its constraints, whoever sizes it, so a
// control that grows with it never gets a negative size.
TEST_F(VclForms, NeverSmallerThanItsConstraints) {
  struct Case {
    const char* what;
    int width, height;
    int clientWidth, clientHeight;
  } cases[] = {
      {"smaller both ways", 100, 50, 350, 280},   {"narrower", 100, 290, 350, 290}, {"lower", 380, 10, 380, 280},
      {"at the constraints", 350, 280, 350, 280}, {"larger", 500, 400, 500, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestForm* form = CreateTestForm();
    form->label->SetAnchors(akLeft | akTop | akRight | akBottom);
    form->SetConstraints({350, 280});
    form->SetClientSize(c.width, c.height);
    EXPECT_EQ(form->ClientWidth(), c.clientWidth);
    EXPECT_EQ(form->ClientHeight(), c.clientHeight);
    EXPECT_EQ(BoundsOf(*form->label), (Bounds{10, 20, 100 + c.clientWidth - 400, 50 + c.clientHeight - 300}));
  }

  // Constraints above its size grow the form to them.
  TestForm* form = CreateTestForm();
  form->label->SetAnchors(akLeft | akTop | akRight);
  form->SetConstraints({500, 250});
  EXPECT_EQ(form->ClientWidth(), 500);
  EXPECT_EQ(form->ClientHeight(), 300);
  EXPECT_EQ(form->label->Width(), 200);
}

// OnClose decides: caNone keeps the form open, any other action hides it;
// only the main form's close ends the message loop.
TEST_F(VclForms, CloseHidesTheFormAsOnCloseSaysAndTheMainFormsEndsTheLoop) {
  struct Case {
    const char* what;
    bool main;
    std::optional<TCloseAction> action;  // nullopt: no OnClose
    bool open, terminated;
  } cases[] = {
      {"main, no handler", true, std::nullopt, false, true}, {"main, caHide", true, caHide, false, true},
      {"main, caNone", true, caNone, true, false},           {"main, caFree", true, caFree, false, true},
      {"main, caMinimize", true, caMinimize, false, true},   {"other, no handler", false, std::nullopt, false, false},
      {"other, caNone", false, caNone, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetApplication();
    TestForm* main = CreateTestForm();
    TestForm* other = CreateTestForm();
    TestForm* form = c.main ? main : other;
    form->Show();
    int asked = 0;
    if (c.action) {
      form->OnClose = [&](TObject* sender, TCloseAction& action) {
        EXPECT_EQ(sender, form);
        EXPECT_EQ(action, caHide) << "what a close does unless told otherwise";
        ++asked;
        action = *c.action;
      };
    }
    Calls().clear();
    form->Close();
    EXPECT_EQ(asked, c.action ? 1 : 0);
    EXPECT_EQ(form->Visible(), c.open);
    EXPECT_EQ(Calls(), c.open ? std::vector<std::string>{} : std::vector<std::string>{"Changed test Visible"});
    EXPECT_EQ(Application->Terminated(), c.terminated);
  }
}

}  // namespace
