// The operator dialog's logic, free of any window toolkit: the members of the main
// dialog and its handlers (initialisation, browse, Start, Close, the one-second tick,
// the job-ended notice). It drives the window through a DialogToolkit and owns at most
// one flash job at a time.
//
// Every handler runs on the dialog's thread. While Close waits for a running job, the
// wait serves the job's message boxes and, with them, the toolkit's other events; the
// dialog is closing then, so its handlers ignore what reaches them meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "dialog_template.h"
#include "dialog_toolkit.h"
#include "job/flash_job.h"
#include "job/run_texts.h"
#include "job_values.h"

namespace app {

// A combo box control object bound to a control id.
class ComboBoxControl {
 public:
  ComboBoxControl(DialogToolkit& toolkit, int id) : toolkit_(toolkit), id_(id) {}
  void AddString(const std::string& text) { toolkit_.AddComboEntry(id_, text); }
  void SetCurSel(int index) { toolkit_.SelectComboEntry(id_, index); }
  int GetCurSel() const { return toolkit_.SelectedComboEntry(id_); }
  std::string GetWindowText() const { return toolkit_.ComboText(id_); }
  int Id() const { return id_; }

 private:
  DialogToolkit& toolkit_;
  int id_;
};

inline constexpr int kProgressTimer = 1;
inline constexpr uint32_t kProgressPeriodMs = 1000;
// The pause between "Upload Complete" and the success box.
inline constexpr uint32_t kSuccessPauseMs = 100;
// Shorter paths cannot name an image.
inline constexpr size_t kMinImagePathLength = 6;

inline constexpr int kComPortCount = 255;
inline constexpr int kDefaultSpeedEntry = 4;  // "57600"
// The speed list's texts: six slots of 15 bytes.
inline constexpr char kSpeedTexts[6][15] = {"4800", "9600", "19200", "38400", "57600", "115200"};
static_assert(std::size(kSpeedTexts) == std::size(job::kNmeaSpeedChoices), "one text per NMEA speed");

inline constexpr const char* kTextSelectImageFirst = "Pls select Bin file first.....";
using job::kFormatProgramming;
using job::kTextErasing;
using job::kTextUploadComplete;
using job::kTextUploadFailed;
using job::kTextUploadSucceeded;
inline constexpr const char* kImageFilter = "BIN File (*.bin)|*.bin|";
inline constexpr uint32_t kImageDialogOptions = kFileHideReadOnly | kFileOverwritePrompt | kFilePathMustExist |
                                                kFileMustExist;  // 0x1806

// "COM1" to "COM255": the COM list's entries; entry i is port number i + 1.
std::string ComPortName(int number);

// The second status line while programming: the share of the image handed to the
// module, truncated to a whole per cent.
std::string ProgrammingText(uint32_t bytesProgrammed, uint32_t imageSize);

// The leading decimal digits of text as a number (0 when it starts with none).
uint32_t LeadingNumber(const std::string& text);

// The dialog's run: its NMEA speed and port, block writes where the burner offers
// them, line failures mended as the command line mends them, and the CRC-16 of the
// whole image in one request.
job::JobOptions DialogJobOptions(uint32_t nmeaSpeed);

// What the dialog does after a run of its default job that ended in 3, 4 or 5, once the
// job's thread has ended: close the flash, end the session (or give the port back when
// there is none) on the default engine, close the default image source. Every step is
// harmless when its thing is not open.
void CleanUpAfterFailure();

}  // namespace app

class CMarovaleFlashDlg {
 public:
  using JobFactory = std::function<std::unique_ptr<job::CMyThread>(CMarovaleFlashDlg*)>;

  explicit CMarovaleFlashDlg(app::DialogToolkit& toolkit);
  virtual ~CMarovaleFlashDlg();
  CMarovaleFlashDlg(const CMarovaleFlashDlg&) = delete;
  CMarovaleFlashDlg& operator=(const CMarovaleFlashDlg&) = delete;

  // Called once the toolkit has built the controls; true: the toolkit puts the focus
  // on the first control.
  bool OnInitDialog();
  // Button 3.
  void OnBrowse();
  // The OK command: button 1, or Enter while no other push button has the focus.
  void OnOK();
  // The Cancel command: button 2, Esc, or closing the window.
  void OnCancel();
  // Timer 1, once a second while a job runs.
  void OnTimer(int timerId);
  // The job-ended notice; returns 1.
  long OnJobEnded();

  // true: controls to members; false: members to controls.
  void UpdateData(bool saveAndValidate = true);

  // How the dialog makes a job (CMyThread) and cleans up after a failed one
  // (app::CleanUpAfterFailure); tests put their own in.
  JobFactory CreateJob;
  std::function<void()> CleanUpAfterFailure;

  std::unique_ptr<job::CMyThread> m_pJob;  // the current or last job
  app::JobValues m_JobValues;              // fed from the job's events
  app::ComboBoxControl m_SpeedList;        // control 1008
  std::string m_strStatus;                 // control 1002: the flash identification
  std::string m_strProgress;               // control 1003: erase, progress, completion
  std::string m_strImagePath;              // control 1001

 private:
  void DoDataExchange(bool saveAndValidate);
  // Enables or disables button 3, button 1, the COM list and the speed list.
  void EnableRunControls(bool enable);
  void OnCompleted(int32_t state);

  app::DialogToolkit& toolkit_;
  // The hidden edits 1004, 1005 and 1006 are bound to these; nothing reads them.
  std::string hiddenText1004_;
  std::string hiddenText1005_;
  std::string hiddenText1006_;
  bool closing_ = false;
};
