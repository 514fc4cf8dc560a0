#include "zodu1.h"

#include "../bench/testrun.h"
#include "../drive/rerode.h"
#include "../support/WinGen.h"
#include "ufg.h"

Tfm* fm = nullptr;

Tfm::Tfm() : TForm("fm") {
  SetCaption("Spindlex version 2.61");
  SetClientSize(365, 138);
  SetBorderStyle(bsSingle);
  SetBorderIcons(biSystemMenu);
  SetPosition(poScreenCenter);
  TFont font;  // MS Sans Serif, 8 point at 96 pixels per inch
  font.Height = 11;
  SetFont(font);

  Label2 = Add<TLabel>("Label2");
  Label2->SetBounds(10, 5, 58, 13);
  Label2->SetCaption("Select Drive");
  Label2->SetFont(font);

  cbdrive = Add<TComboBox>("cbdrive");
  cbdrive->SetBounds(8, 23, 264, 21);
  cbdrive->SetFont(font);
  cbdrive->SetTabOrder(0);
  cbdrive->OnChange = [this](TObject* s) { cbdriveChange(s); };

  Button2 = Add<TButton>("Button2");
  Button2->SetBounds(285, 20, 75, 25);
  Button2->SetCaption("Run Test");
  Button2->SetDefault(true);
  Button2->SetFont(font);
  Button2->SetTabOrder(1);
  Button2->OnClick = [this](TObject* s) { Button2Click(s); };

  cbwrite = Add<TCheckBox>("cbwrite");
  cbwrite->SetBounds(8, 51, 260, 17);
  cbwrite->SetCaption("Enable write test");
  cbwrite->SetFont(font);
  cbwrite->SetTabOrder(2);
  cbwrite->OnClick = [this](TObject* s) { cbwriteClick(s); };

  cbSizeCheck = Add<TCheckBox>("cbSizeCheck");
  cbSizeCheck->SetBounds(138, 50, 125, 17);
  cbSizeCheck->SetCaption("Advanced size check");
  cbSizeCheck->SetFont(font);
  cbSizeCheck->SetTabOrder(3);

  Label3 = Add<TLabel>("Label3");
  Label3->SetBounds(10, 73, 48, 15);
  TFont status;
  status.Name = "Fixedsys";
  status.Height = 16;
  status.Color = clRed;
  Label3->SetFont(status);
  Label3->SetVisible(false);

  // Under the status line: where the drive is and what it holds, or why it
  // gets only the read tests or none, and the devices that could not be
  // listed. Hidden while there is nothing to say.
  Label4 = Add<TLabel>("Label4");
  Label4->SetBounds(10, 92, 345, 40);
  Label4->SetFont(font);
  Label4->SetWordWrap(true);
  Label4->SetVisible(false);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& action) { FormClose(s, action); };
}

std::string DriveEntryText(int row) {
  const DriveRow& r = Drives.Row[row];
  if (!WriteTestOffered(r)) return "(Read Only) " + r.LetterText + ": " + r.DriveName;
  return "(Read/Write) " + r.DriveName;
}

// What the write test's dialogs are about: the drive, and what the platform
// says of it (where it is, its size, what it holds or why it is read only);
// where it says nothing, the size the drive table holds.
std::string DriveDetail(const DriveRow& r) {
  const std::string notes = DriveNotes(r);
  if (!notes.empty()) return r.DriveName + "\n" + notes;
  const double mib = static_cast<double>(r.TotalSectors) * r.SectorSize / (1024.0 * 1024);
  return r.DriveName + ", " + (mib >= 1024 ? FixedText(mib / 1024, 1) + " GiB" : FixedText(mib, 1) + " MiB");
}

std::string SectorSizeNote(const DriveRow& r) {
  if (r.TotalSectors == 0 || SectorSizeTestable(r.SectorSize)) return "";
  if (r.SectorSize <= 0) return "Its sector size could not be read.";
  return "Its sectors are " + IntText(r.SectorSize) + " bytes; Spindlex tests drives of " + kTestableSectorSizes +
         " bytes per sector.";
}

void Tfm::ShowNotes() {
  std::string notes;
  auto add = [&notes](const std::string& line) {
    if (!line.empty()) notes += (notes.empty() ? "" : "\n") + line;
  };
  add(DriveNotes(CurrentRow()));
  add(SectorSizeNote(CurrentRow()));
  for (const std::string& left : Drives.DiscoveryNotes) add("Not listed: " + left);
  Label4->SetCaption(notes);
  Label4->SetVisible(!notes.empty());
}

void Tfm::FormCreate(TObject*) {
  cbdrive->ClearItems();
  for (int i = 1; i <= Drives.DriveCount; ++i) cbdrive->AddItem(DriveEntryText(i));
  cbdrive->SetItemIndex(0);
  SelectDrive(1);
  cbwrite->SetChecked(false);
  ShowNotes();
}

void Tfm::cbdriveChange(TObject*) {
  SelectDrive(cbdrive->ItemIndex() + 1);
  cbwrite->SetChecked(false);
  ShowNotes();
}

void Tfm::cbwriteClick(TObject*) {
  if (!cbwrite->Checked()) return;
  const DriveRow& r = CurrentRow();
  const std::string detail = DriveDetail(r);
  if (!WriteTestOffered(r)) {
    MessageDlg("Write test is only available on non-partitioned (blank) drives!", detail, mtInformation, mbOK, 0);
    cbwrite->SetChecked(false);
  } else if (r.IsRemovable) {
    if (MessageDlg("This is a removable drive.  Write tests will destroy data written on this disk. Continue?", detail,
                   mtInformation, mbYes | mbNo, 0) != mrYes) {
      cbwrite->SetChecked(false);
    }
  } else if (MessageDlg("Write tests will only be performed on non-partitioned hard drives.  If you have a drive "
                        "that is fully partitioned with NTFS, Unix, Linux, or any other non-DOS operating system "
                        "the data will be destroyed.  Continue?",
                        detail, mtInformation, mbYes | mbNo, 0) != mrYes) {
    cbwrite->SetChecked(false);
  }
}

void Tfm::LockOptions(bool locked) {
  cbdrive->SetEnabled(!locked);
  cbwrite->SetEnabled(!locked);
  cbSizeCheck->SetEnabled(!locked);
  Button2->SetEnabled(!locked);
}

void Tfm::Button2Click(TObject*) {
  const DriveRow& r = CurrentRow();
  // A sector size of 0 (a volume that could not be read) would divide by
  // zero in the zone plan: it gets the no-media message too, and a size the
  // run cannot measure exactly; the detail says which it is.
  if (r.TotalSectors == 0 || !SectorSizeTestable(r.SectorSize)) {
    MessageDlg("No media in drive, load media, quit Spindlex, and start again.", SectorSizeNote(r), mtInformation, mbOK,
               0);
    return;
  }
  LockOptions(true);
  running_ = true;
  RunTest(*this);
  running_ = false;
  LockOptions(false);
}

void Tfm::FormClose(TObject*, TCloseAction& action) {
  // Closed during a run, the window asks the run to stop as Cancel does and
  // stays: the run ends with its results on screen, and "&Ok" brings the
  // window back. Ending the program under a run would lose them.
  if (!running_) return;
  fg->CancelRequested = true;
  action = caNone;
}
