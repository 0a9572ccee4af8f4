#include "marovale_flash_dlg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "default_image_source.h"
#include "engine/default_engine.h"
#include "engine/port_names.h"
#include "job/image_source.h"

namespace app {

std::string ComPortName(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "COM%d", number);
  return text;
}

std::string ProgrammingText(uint32_t bytesProgrammed, uint32_t imageSize) {
  // In 64 bits: a 32-bit product overflows from 43 MB on. A file that grew after it
  // was accepted makes the job send more than ImageSize; the line stops at 100 %.
  const uint64_t percent =
      imageSize == 0 ? 0 : std::min<uint64_t>(uint64_t{bytesProgrammed} * 100 / imageSize, 100);
  char text[32];
  std::snprintf(text, sizeof text, kFormatProgramming, static_cast<int>(percent), '%');
  return text;
}

uint32_t LeadingNumber(const std::string& text) {
  uint32_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

job::JobOptions DialogJobOptions(uint32_t nmeaSpeed) {
  job::JobOptions options;
  options.nmeaSpeed = nmeaSpeed;
  options.blockWrites = job::BlockWrites::kCompressed;
  options.retries = job::kDefaultRetries;
  return options;
}

void CleanUpAfterFailure() {
  engine::DefaultEngine().CloseAll();
  CloseImageSource();
}

}  // namespace app

using namespace app;

CMarovaleFlashDlg::CMarovaleFlashDlg(DialogToolkit& toolkit)
    : CreateJob([](CMarovaleFlashDlg*) { return std::make_unique<job::CMyThread>(); }),
      CleanUpAfterFailure(app::CleanUpAfterFailure),
      m_SpeedList(toolkit, kIdSpeedList),
      toolkit_(toolkit) {}

// Close stops a running job before the window goes, so a job still held here has
// ended; were it still running, deleting it would wait for its thread.
CMarovaleFlashDlg::~CMarovaleFlashDlg() = default;

void CMarovaleFlashDlg::DoDataExchange(bool saveAndValidate) {
  struct Binding {
    int id;
    std::string* text;
  };
  const Binding bindings[] = {
      {kIdStatus, &m_strStatus},           {kIdProgress, &m_strProgress},
      {kIdImagePath, &m_strImagePath},     {kIdHiddenEdit1004, &hiddenText1004_},
      {kIdHiddenEdit1005, &hiddenText1005_}, {kIdHiddenEdit1006, &hiddenText1006_},
  };
  for (const Binding& binding : bindings) {
    if (saveAndValidate) {
      *binding.text = toolkit_.ControlText(binding.id);
    } else {
      toolkit_.SetControlText(binding.id, *binding.text);
    }
  }
}

void CMarovaleFlashDlg::UpdateData(bool saveAndValidate) { DoDataExchange(saveAndValidate); }

bool CMarovaleFlashDlg::OnInitDialog() {
  UpdateData(false);  // the dialog's own initialisation: members to controls
  toolkit_.SetWindowIcons();
  m_pJob.reset();

  ComboBoxControl comList(toolkit_, kIdComList);
  for (int number = 1; number <= kComPortCount; ++number) comList.AddString(ComPortName(number));
  comList.SetCurSel(0);

  for (const char* speed : kSpeedTexts) m_SpeedList.AddString(speed);
  m_SpeedList.SetCurSel(kDefaultSpeedEntry);
  return true;
}

void CMarovaleFlashDlg::OnBrowse() {
  if (closing_) return;
  UpdateData(true);
  const FileDialogRequest request{"", "", kImageFilter, kImageDialogOptions};
  m_strImagePath = toolkit_.ShowFileOpenDialog(request).value_or("");
  UpdateData(false);
}

void CMarovaleFlashDlg::OnOK() {
  if (closing_) return;
  UpdateData(true);
  if (m_strImagePath.size() < kMinImagePathLength) {
    toolkit_.ShowApplicationBox(kTextSelectImageFirst);
    return;
  }
  // The previous job has ended: Start is disabled while one runs.
  if (m_pJob) {
    m_pJob->Stop();
    m_pJob.reset();
  }
  m_pJob = CreateJob(this);

  engine::NmeaSpeed = LeadingNumber(m_SpeedList.GetWindowText());
  // The COM list's entry i is port number i + 1; nothing selected is number 0, which
  // names no device.
  m_pJob->SetPortPath(engine::PortDevicePath(ComboBoxControl(toolkit_, kIdComList).GetCurSel() + 1));
  m_pJob->SetOptions(DialogJobOptions(engine::NmeaSpeed));
  m_pJob->SetEventHandler([this](const job::JobEvent& event) { m_JobValues.Take(event); });

  if (!m_pJob->SetImagePath(m_strImagePath.c_str())) {
    m_pJob.reset();  // refused: missing, unreadable, empty or too long; back to idle quietly
    return;
  }
  toolkit_.SetTimer(kProgressTimer, kProgressPeriodMs);
  if (!m_pJob->Start()) {
    // No thread: the job will never set a state, and the timer would wait for it for
    // ever. Back to idle, and say that nothing was written.
    toolkit_.KillTimer(kProgressTimer);
    m_pJob.reset();
    toolkit_.ShowApplicationBox(kTextUploadFailed);
    return;
  }
  EnableRunControls(false);
}

void CMarovaleFlashDlg::OnCancel() {
  if (closing_) return;  // a second Close while the first one waits for the job
  closing_ = true;
  if (m_pJob) {
    m_pJob->Stop();  // waits until the job has run to its end, serving its boxes
    m_pJob.reset();
  }
  toolkit_.EndDialog(kResultCancel);
}

void CMarovaleFlashDlg::OnTimer(int /*timerId: there is only timer 1*/) {
  if (closing_) return;
  if (std::optional<std::string> identification = m_JobValues.TakeIdentification()) {
    m_strStatus = std::move(*identification);
  }
  if (m_pJob) {
    const int32_t state = m_JobValues.JobState;
    switch (state) {
      case job::kJobErasing:
        m_strProgress = kTextErasing;
        break;
      case job::kJobProgramming:
        // RemainingSize 0: programmed, the module computes its CRC; the text stays.
        if (m_JobValues.RemainingSize > 0 && m_pJob->ImageSize != 0) {
          m_strProgress = ProgrammingText(m_pJob->BytesProgrammed, m_pJob->ImageSize);
        }
        break;
      case job::kJobCrcFailed:
      case job::kJobOpenFailed:
      case job::kJobFlashFailed:
        // A final state is acted on only once the job's thread has ended: until then it
        // may be the previous run's, or the job's error box is still open.
        if (m_pJob->IsRunning()) break;
        CleanUpAfterFailure();
        toolkit_.KillTimer(kProgressTimer);
        EnableRunControls(true);
        break;
      case job::kJobVerified:
      case job::kJobCrcMismatch:
        if (m_pJob->IsRunning()) break;
        OnCompleted(state);
        break;
      default:
        break;
    }
  }
  UpdateData(false);
}

void CMarovaleFlashDlg::OnCompleted(int32_t state) {
  // The job closed the flash, the session and the image itself. A file that changed
  // while it was written is judged as the command line judges it.
  const std::optional<std::string> changed =
      state == job::kJobVerified
          ? job::ImageChange(m_pJob->ImagePath(), m_pJob->ImageSize, m_pJob->ImageBytes(), m_pJob->BytesProgrammed)
          : std::nullopt;
  if (state == job::kJobCrcMismatch || changed) {
    toolkit_.KillTimer(kProgressTimer);
    if (changed) toolkit_.ShowApplicationBox(*changed);
    toolkit_.ShowApplicationBox(kTextUploadFailed);
  } else {
    m_strProgress = kTextUploadComplete;  // shown by the refresh after the box
    toolkit_.KillTimer(kProgressTimer);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSuccessPauseMs));
    toolkit_.ShowApplicationBox(kTextUploadSucceeded);
  }
  EnableRunControls(true);
}

long CMarovaleFlashDlg::OnJobEnded() {
  if (closing_) return 1;
  if (m_pJob && m_pJob->IsRunning()) return 1;
  toolkit_.KillTimer(kProgressTimer);
  EnableRunControls(true);
  return 1;
}

void CMarovaleFlashDlg::EnableRunControls(bool enable) {
  for (int id : {kIdBrowse, kIdStart, kIdComList, kIdSpeedList}) toolkit_.EnableControl(id, enable);
}
