/*
 * Wires the results window's Save and Copy actions to their shortcuts and to a context menu built
 * on each right-click. Each action asks the shown_ callback for the run at the moment it runs, so
 * while nothing has been handed over for the shown run it gets nullptr and does nothing. Save
 * picks a PNG path through a file dialog, derives the results path beside it, asks before
 * replacing either file, then hands both to SaveResults. Copy joins the summary lines onto the
 * clipboard.
 */
#include "qtresultsactions.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <string>

#include "qtresults.h"

ResultsActions::ResultsActions(FormWindow* window, std::function<const RunResults*()> shown, Dialogs& dialogs)
    : window_(window),
      shown_(std::move(shown)),
      dialogs_(dialogs),
      save_(new QAction("Save results...", window)),
      copy_(new QAction("Copy", window)) {
  save_->setShortcut(QKeySequence::Save);
  QObject::connect(save_, &QAction::triggered, window, [this] { Save(); });
  copy_->setShortcut(QKeySequence::Copy);
  QObject::connect(copy_, &QAction::triggered, window, [this] { Copy(); });
  // Added to the window so that their shortcuts work while it has focus, even with no menu open.
  window->addAction(save_);
  window->addAction(copy_);
  // CustomContextMenu makes Qt emit customContextMenuRequested with the click point in window
  // coordinates, which ShowMenu maps to the screen.
  window->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(window, &QWidget::customContextMenuRequested, window, [this](QPoint at) { ShowMenu(at); });
}

void ResultsActions::ShowMenu(QPoint at) {
  const RunResults* results = shown_();
  // Greying reflects the results at the moment the menu opens: Save needs any results, Copy also
  // needs at least one summary line.
  save_->setEnabled(results != nullptr);
  copy_->setEnabled(results && !results->Summary.empty());
  QMenu menu(window_);
  menu.addAction(save_);
  menu.addAction(copy_);
  menu.exec(window_->mapToGlobal(at));
  // menu.exec blocks until the menu closes, so the actions are enabled again only afterwards; a
  // disabled action would also ignore its shortcut.
  save_->setEnabled(true);  // the shortcuts check for themselves
  copy_->setEnabled(true);
}

void ResultsActions::Save() {
  const RunResults* results = shown_();
  // Without results, or while the window is hidden, nothing is saved.
  if (!results || !window_->isVisible()) return;
  const QString suggested = QDir::current().filePath(SuggestedSaveName(*results));
  QString png;
  QFileDialog dialog(window_, "Save results", suggested, "PNG picture (*.png)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("png");
  dialog.setOption(QFileDialog::DontConfirmOverwrite);  // asked below, for both files
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) png = dialog.selectedFiles().front();
  // A cancelled dialog leaves png empty and ends the save.
  if (png.isEmpty()) return;
  // A name typed with another extension, e.g. run.txt, becomes run.txt.png, so the picture always
  // ends in .png.
  if (QFileInfo(png).suffix().compare("png", Qt::CaseInsensitive) != 0) png += ".png";
  const QString json = ResultsPathBeside(png);
  QStringList existing;
  for (const QString& file : {png, json}) {
    // Whatever stands there counts, a link that leads nowhere too: the
    // save refuses it, with the reason, after the question.
    const QFileInfo info(file);
    if (info.exists() || info.isSymLink()) existing << info.fileName();
  }
  // One file gives "x.png exists already. Replace?", two give "x.png and x.json exist already.
  // Replace?"; any answer but Yes stops the save.
  if (!existing.isEmpty() &&
      dialogs_.MessageDlg(
          existing.join(" and ").toStdString() + (existing.size() > 1 ? " exist" : " exists") + " already. Replace?",
          "", mtConfirmation, mbYes | mbNo) != mrYes) {
    return;
  }
  QString error;
  if (!SaveResults(window_, *results, png, &error)) {
    dialogs_.MessageDlg("Could not save: " + error.toStdString(), "", mtError, mbOK);
  }
}

void ResultsActions::Copy() {
  const RunResults* results = shown_();
  // Copy needs summary lines; every line on the clipboard ends with a newline, the last one too.
  if (!results || results->Summary.empty()) return;
  QStringList lines;
  for (const std::string& line : SummaryLines(*results)) lines << QString::fromStdString(line);
  QApplication::clipboard()->setText(lines.join("\n") + "\n");
}
