#include "qtcontrols.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "qtchart.h"
#include "qtstyle.h"
#include "tee.h"

// ---- form windows

FormWindow::FormWindow(TForm& form) : QWidget(nullptr), form_(form) {
  setAutoFillBackground(true);
  SyncFromModel();
}

void FormWindow::SyncFromModel() {
  setWindowTitle(QString::fromStdString(form_.Caption()));
  Qt::WindowFlags flags = Qt::Window;
  unsigned icons = form_.BorderIcons();
  if (form_.BorderStyle() == bsNone) {
    flags |= Qt::FramelessWindowHint;
  } else {
    // Only the buttons the form asks for: no system menu means no close box either.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (icons & biSystemMenu) {
      flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      if (icons & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
      if ((icons & biMaximize) && form_.BorderStyle() == bsSizeable) flags |= Qt::WindowMaximizeButtonHint;
    }
  }
  if (flags != windowFlags()) setWindowFlags(flags);  // hides the window: the caller shows it again
  FitContents();
  QPalette pal = QApplication::palette();
  pal.setColor(QPalette::Window, ToQColor(form_.Color(), pal));
  if (pal != palette()) setPalette(pal);
  const QFont font = ToQFont(form_.Font());
  if (font != this->font()) setFont(font);
}

int FormWindow::ContentHeight() const {
  // A word-wrapped label takes the lines its text needs; the window holds
  // them, with the margin the form leaves at its bottom.
  constexpr int kMargin = 6;
  int height = form_.ClientHeight();
  for (auto* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (label->wordWrap() && label->isVisibleTo(this)) {
      height = std::max(height, label->geometry().bottom() + 1 + kMargin);
    }
  }
  return height;
}

void FormWindow::FitContents() {
  if (form_.BorderStyle() == bsSizeable) {
    // Its controls follow its size (their anchors), the user's too.
    const TSizeConstraints& least = form_.Constraints();
    setMinimumSize(least.MinWidth, least.MinHeight);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSize size(form_.ClientWidth(), form_.ClientHeight());
    if (this->size() != size) resize(size);
    return;
  }
  const QSize size(form_.ClientWidth(), ContentHeight());
  if (minimumSize() != size || maximumSize() != size) setFixedSize(size);
}

void FormWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (form_.BorderStyle() != bsSizeable) return;
  if (width() != form_.ClientWidth() || height() != form_.ClientHeight()) form_.SetClientSize(width(), height());
}

void FormWindow::PlaceOnFirstShow() {
  if (placed_) return;
  placed_ = true;
  if (form_.Position() == poDesigned) {
    move(form_.Left(), form_.Top());
  } else if (form_.Position() == poScreenCenter) {
    if (QScreen* screen = QApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
}

void FormWindow::closeEvent(QCloseEvent* event) {
  // A window without a system menu has no close box; other close requests
  // (a window manager's) are refused too.
  event->ignore();
  if (!(form_.BorderIcons() & biSystemMenu)) return;
  form_.Close();
}

void FormWindow::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && defaultButton) {
    if (auto* button = static_cast<QPushButton*>(defaultButton());
        button && button->isEnabled() && button->isVisible()) {
      button->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

// ---- the drop-down list

QRect ElidingComboBox::TextRect() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString ElidingComboBox::ShownText() const {
  return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, TextRect().width());
}

void ElidingComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  option.currentText = ShownText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ElidingComboBox::showPopup() {
  int widest = 0;
  for (int i = 0; i < count(); ++i) widest = std::max(widest, view()->fontMetrics().horizontalAdvance(itemText(i)));
  // The entries' margins and a scroll bar beside the text.
  const int extra = 4 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) +
                    style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * fontMetrics().averageCharWidth();
  view()->setMinimumWidth(std::max(width(), widest + extra));
  QComboBox::showPopup();
}

// ---- controls

namespace {

void ApplyFont(QWidget* widget, const TControl& control) {
  widget->setFont(ToQFont(control.Font()));
  QPalette pal = widget->palette();
  QColor text = ToQColor(control.Font().Color, QApplication::palette());
  pal.setColor(QPalette::WindowText, text);
  pal.setColor(QPalette::ButtonText, text);
  pal.setColor(QPalette::Text, text);
  widget->setPalette(pal);
}

// Labels size themselves to their text, as the form library's do, and check
// boxes widen to theirs (the system font is wider than the one the forms were
// laid out in): the model's size is the least they take. A word-wrapped label
// keeps its width and takes the height of its lines, and its window grows to
// hold it.
void ApplyBounds(QWidget* widget, const TControl& control) {
  int width = control.Width(), height = control.Height();
  if (auto* label = dynamic_cast<QLabel*>(widget)) {
    const auto* model = dynamic_cast<const TLabel*>(&control);
    label->setWordWrap(model && model->WordWrap());
    if (label->wordWrap()) {
      height = std::max(height, label->heightForWidth(width));
    } else {
      width = std::max(width, widget->sizeHint().width());
      height = std::max(height, widget->sizeHint().height());
    }
  } else if (dynamic_cast<QCheckBox*>(widget)) {
    width = std::max(width, widget->sizeHint().width());
  }
  widget->setGeometry(control.Left(), control.Top(), width, height);
  if (auto* window = dynamic_cast<FormWindow*>(widget->parentWidget())) window->FitContents();
}

// The whole entry, where the closed box may show it cut.
void ShowEntryTip(QComboBox* box) { box->setToolTip(box->currentText()); }

void FillItems(QComboBox* box, const TComboBox& model) {
  QSignalBlocker block(box);
  box->clear();
  for (const std::string& item : model.Items()) box->addItem(QString::fromStdString(item));
  box->setCurrentIndex(model.ItemIndex());
  ShowEntryTip(box);
}

}  // namespace

QWidget* MakeControlWidget(TControl& control, QWidget* parent) {
  QWidget* w = nullptr;
  if (auto* chart = dynamic_cast<TChart*>(&control)) {
    w = new ChartWidget(*chart, parent);
  } else if (dynamic_cast<TLabel*>(&control)) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    w = label;
  } else if (auto* button = dynamic_cast<TButton*>(&control)) {
    auto* push = new QPushButton(parent);
    // Enter presses the focused button, as on the form library's platform.
    push->setAutoDefault(true);
    push->setDefault(button->Default());
    QObject::connect(push, &QPushButton::clicked, push, [button] { button->Click(); });
    w = push;
  } else if (auto* check = dynamic_cast<TCheckBox*>(&control)) {
    auto* box = new QCheckBox(parent);
    // clicked comes from the user only; the model fires OnClick and may
    // refuse the state, so the widget follows the model afterwards.
    QObject::connect(box, &QCheckBox::clicked, box, [check, box](bool on) {
      check->SetChecked(on);
      QSignalBlocker block(box);
      box->setChecked(check->Checked());
    });
    w = box;
  } else if (auto* combo = dynamic_cast<TComboBox*>(&control)) {
    auto* box = new ElidingComboBox(parent);
    box->setEditable(false);
    QObject::connect(box, &QComboBox::activated, box, [combo, box](int index) {
      combo->Pick(index);
      QSignalBlocker block(box);
      box->setCurrentIndex(combo->ItemIndex());
      ShowEntryTip(box);
    });
    w = box;
  }
  if (!w) return nullptr;
  for (TChange what : {TChange::Font, TChange::Caption, TChange::Items, TChange::Checked, TChange::Enabled,
                       TChange::Bounds, TChange::Visible}) {
    UpdateControlWidget(w, control, what);
  }
  return w;
}

void UpdateControlWidget(QWidget* w, TControl& control, TChange what) {
  switch (what) {
    case TChange::Caption: {
      QString text = QString::fromStdString(control.Caption());
      if (auto* label = dynamic_cast<QLabel*>(w)) {
        label->setText(text);
        ApplyBounds(w, control);
      } else if (auto* button = dynamic_cast<QAbstractButton*>(w)) {
        button->setText(text);
        ApplyBounds(w, control);
      }
      break;
    }
    case TChange::Visible:
      w->setVisible(control.Visible());
      if (auto* window = dynamic_cast<FormWindow*>(w->parentWidget())) window->FitContents();
      break;
    case TChange::Enabled:
      w->setEnabled(control.Enabled());
      break;
    case TChange::Checked:
      if (auto* box = dynamic_cast<QCheckBox*>(w)) {
        QSignalBlocker block(box);
        box->setChecked(static_cast<TCheckBox&>(control).Checked());
      }
      break;
    case TChange::Items:
      if (auto* box = dynamic_cast<QComboBox*>(w)) FillItems(box, static_cast<TComboBox&>(control));
      break;
    case TChange::ItemIndex:
      if (auto* box = dynamic_cast<QComboBox*>(w)) {
        QSignalBlocker block(box);
        box->setCurrentIndex(static_cast<TComboBox&>(control).ItemIndex());
        ShowEntryTip(box);
      }
      break;
    case TChange::Bounds:
      ApplyBounds(w, control);
      break;
    case TChange::Font:
      ApplyFont(w, control);
      ApplyBounds(w, control);
      if (auto* chart = dynamic_cast<ChartWidget*>(w)) chart->MarkDirty();
      break;
  }
}
