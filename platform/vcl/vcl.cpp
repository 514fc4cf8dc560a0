/*
 * Implements the form library's controls and the single process-wide Application and active front
 * end. Each setter stores a value only when it differs and then calls TControl::Changed, which
 * reaches the front end only for a form that Adopt has announced. With no front end, dialogs and
 * message boxes return fixed answers, and Run and ProcessMessages do nothing. SetFrontEnd also
 * routes the kernel's MessageBoxA through the front end.
 */
#include "vcl.h"

#include <algorithm>

#include "frontend.h"
#include "hooks.h"
#include "system.h"

namespace {

// A function-local static is built on first call, so the slot exists whenever ActiveFrontEnd is
// first asked.
std::unique_ptr<FrontEnd>& ActiveFrontEndSlot() {
  static std::unique_ptr<FrontEnd> frontEnd;
  return frontEnd;
}

int BoxThroughFrontEnd(const char* text, const char* detail, const char* caption, UINT style) {
  FrontEnd* f = ActiveFrontEnd();
  // With no front end the box answers IDOK without showing anything.
  return f ? f->MessageBox(text, detail, caption, style) : IDOK;
}

TApplication& ApplicationObject() {
  static TApplication application;
  return application;
}

}  // namespace

// Points at the function-local object, so the pointer stays valid after ResetApplication rebuilds
// that object in place.
TApplication* Application = &ApplicationObject();

FrontEnd* ActiveFrontEnd() { return ActiveFrontEndSlot().get(); }

void CloseOnStopSignal() {
  // Without a main form there is nothing to close, so the application is simply marked terminated.
  if (!win32::StopSignal()) return;
  if (TForm* main = Application->MainForm()) {
    main->Close();
  } else {
    Application->Terminate();
  }
}

void SetFrontEnd(std::unique_ptr<FrontEnd> frontEnd) {
  ActiveFrontEndSlot() = std::move(frontEnd);
  // A null front end unsets the handler rather than leaving it pointing at this file's forwarder.
  win32::SetMessageBoxHandler(ActiveFrontEnd() ? &BoxThroughFrontEnd : nullptr);
}

void ResetApplication() {
  // Destroying the application destroys the forms it owns; constructing at the same address keeps
  // Application pointing at the fresh object.
  ApplicationObject().~TApplication();
  new (&ApplicationObject()) TApplication();
}

void TControl::Changed(TChange what) {
  // A form reports its own changes; any other control reports through its owner form, and one with
  // neither reports nothing.
  TForm* form = dynamic_cast<TForm*>(this);
  if (!form) form = Owner();
  FrontEnd* f = ActiveFrontEnd();
  if (f && form && form->Announced()) f->Changed(*this, what);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Changed(TChange::Bounds);
}

void TControl::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  Changed(TChange::Caption);
}

void TControl::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  Changed(TChange::Visible);
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Changed(TChange::Enabled);
}

void TControl::SetFont(const TFont& font) {
  if (font == font_) return;
  font_ = font;
  Changed(TChange::Font);
}

void TLabel::SetWordWrap(bool wrap) {
  if (wrap == wordWrap_) return;
  wordWrap_ = wrap;
  Changed(TChange::Bounds);
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

void TCheckBox::SetChecked(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  Changed(TChange::Checked);
  if (OnClick) OnClick(this);
}

void TComboBox::ClearItems() {
  items_.clear();
  itemIndex_ = -1;
  Changed(TChange::Items);
}

void TComboBox::AddItem(const std::string& item) {
  items_.push_back(item);
  Changed(TChange::Items);
}

void TComboBox::SetItemIndex(int index) {
  // An out-of-range index means no selection: SetItemIndex(5) with three items sets -1.
  if (index < -1 || index >= static_cast<int>(items_.size())) index = -1;
  if (index == itemIndex_) return;
  itemIndex_ = index;
  Changed(TChange::ItemIndex);
}

void TComboBox::Pick(int index) {
  // Picking the entry that is already chosen changes nothing: no OnChange.
  if (index < 0 || index >= static_cast<int>(items_.size()) || index == itemIndex_) return;
  SetItemIndex(index);
  if (OnChange) OnChange(this);
}

TForm::TForm(std::string name) : TControl(nullptr, std::move(name)) { SetVisible(false); }

TForm::~TForm() = default;

void TControl::FollowForm(int dx, int dy) {
  int left = left_, top = top_, width = width_, height = height_;
  // With akLeft|akRight and dx 20 the width grows by 20; with akRight alone the left edge moves
  // 20; without akRight nothing changes horizontally.
  if (anchors_ & akRight) (anchors_ & akLeft ? width : left) += dx;
  if (anchors_ & akBottom) (anchors_ & akTop ? height : top) += dy;
  if (left != left_ || top != top_ || width != width_ || height != height_) SetBounds(left, top, width, height);
}

void TForm::SetClientSize(int width, int height) {
  // Controls that grow with the form never shrink below what its least size
  // leaves them, whoever sizes it.
  width = std::max(width, constraints_.MinWidth);
  height = std::max(height, constraints_.MinHeight);
  // The deltas are taken after clamping: with MinWidth 300, width 300 and a request of 250, dx is
  // 0, and nothing changes if the height is unchanged too.
  const int dx = width - clientWidth_, dy = height - clientHeight_;
  if (dx == 0 && dy == 0) return;
  clientWidth_ = width;
  clientHeight_ = height;
  Changed(TChange::Bounds);
  for (const auto& component : components_) {
    if (auto* control = dynamic_cast<TControl*>(component.get())) control->FollowForm(dx, dy);
  }
}

void TForm::SetConstraints(const TSizeConstraints& constraints) {
  constraints_ = constraints;
  // Reapplying the current size lets a new minimum raise it and move anchored controls.
  SetClientSize(clientWidth_, clientHeight_);
}

void TForm::Close() {
  // caHide unless OnClose sets otherwise; only caNone keeps the form open.
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  Hide();
  // Closing any other form only hides it.
  if (Application->MainForm() == this) Application->Terminate();
}

TComponent* TForm::FindComponent(const std::string& name) const {
  for (const auto& c : components_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  if (FrontEnd* f = ActiveFrontEnd()) f->TitleChanged();
}

void TApplication::Adopt(TForm* form) {
  forms_.emplace_back(form);
  if (!mainForm_) mainForm_ = form;
  // Announced before the front end hears of it, so changes made from FormCreated or OnCreate
  // onward reach the front end.
  form->SetAnnounced();
  if (FrontEnd* f = ActiveFrontEnd()) f->FormCreated(*form);
  if (form->OnCreate) form->OnCreate(form);
}

void TApplication::Run() {
  if (FrontEnd* f = ActiveFrontEnd()) f->Run();
}

void TApplication::ProcessMessages() {
  win32::TraceCall("ProcessMessages");
  if (FrontEnd* f = ActiveFrontEnd()) f->ProcessMessages();
}

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext) {
  return MessageDlg(text, "", type, buttons, helpContext);
}

int MessageDlg(const std::string& text, const std::string& detail, TMsgDlgType type, TMsgDlgButtons buttons, int) {
  win32::TraceCall("MessageDlg");
  FrontEnd* f = ActiveFrontEnd();
  // Without a front end the answer is mrOk when OK is offered, else mrNo.
  if (!f) return (buttons & mbOK) ? mrOk : mrNo;
  return f->MessageDlg(text, detail, type, buttons);
}

const char* MsgDlgTypeName(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return "mtWarning";
    case mtError:
      return "mtError";
    case mtInformation:
      return "mtInformation";
    case mtConfirmation:
      return "mtConfirmation";
    case mtCustom:
      // mtCustom, and any value outside the enum, falls through to "mtCustom".
      break;
  }
  return "mtCustom";
}
