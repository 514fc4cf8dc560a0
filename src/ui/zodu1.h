// The main window: the drive list, the test options and "Run Test".
#pragma once

#include <string>

#include "vcl.h"

struct DriveRow;

class Tfm : public TForm {
 public:
  Tfm();

  TLabel* Label2;
  TComboBox* cbdrive;
  TButton* Button2;
  TCheckBox* cbwrite;
  TCheckBox* cbSizeCheck;
  TLabel* Label3;
  TLabel* Label4;  // notes: what the platform says of the drive, what was not listed

  void FormCreate(TObject* sender);
  void cbdriveChange(TObject* sender);
  void cbwriteClick(TObject* sender);
  void Button2Click(TObject* sender);
  void FormClose(TObject* sender, TCloseAction& action);

  // A run ended in an error and the program went on (a log line that could
  // not be written): the process ends with kExitRunFailed.
  bool RunFailed = false;

 private:
  // Label4 for the current drive.
  void ShowNotes();
  // The drive list and the options stay fixed while a run reads them.
  void LockOptions(bool locked);
  bool running_ = false;  // RunTest is in progress
};

extern Tfm* fm;

// The list entry of a drive-table row.
std::string DriveEntryText(int row);
// Why a drive's sector size cannot be tested, in words; empty when it can
// (or when it holds no medium, which the no-media message says).
std::string SectorSizeNote(const DriveRow& drive);
