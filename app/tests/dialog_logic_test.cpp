// The operator dialog's logic against a recording toolkit: start-up, the Start
// checks, the tick's texts, completion and clean-up, Close with a running job. The
// jobs are scripted (the test says when and how they end), except where a real job or
// the real clean-up is the point.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/default_engine.h"
#include "engine/message_box.h"
#include "engine/status_text.h"
#include "default_image_source.h"
#include "job/image_source.h"
#include "marovale_flash_dlg.h"
#include "scripted_job.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Keeps the controls' state and logs the operations whose order matters.
class RecordingToolkit : public DialogToolkit {
 public:
  void AddComboEntry(int id, const std::string& text) override { entries[id].push_back(text); }
  void SelectComboEntry(int id, int index) override { selection[id] = index; }
  int SelectedComboEntry(int id) override { return selection.count(id) ? selection[id] : -1; }
  std::string ComboText(int id) override {
    const int index = SelectedComboEntry(id);
    return index >= 0 && index < static_cast<int>(entries[id].size()) ? entries[id][index] : "";
  }
  std::string ControlText(int id) override { return texts[id]; }
  void SetControlText(int id, const std::string& text) override { texts[id] = text; }
  void EnableControl(int id, bool enable) override {
    disabled[id] = !enable;
    log.push_back("Enable " + std::to_string(id) + (enable ? " on" : " off"));
  }
  void SetTimer(int timerId, uint32_t periodMs) override {
    timerRunning = true;
    log.push_back("SetTimer " + std::to_string(timerId) + " " + std::to_string(periodMs));
  }
  void KillTimer(int timerId) override {
    timerRunning = false;
    log.push_back("KillTimer " + std::to_string(timerId));
  }
  void ShowApplicationBox(const std::string& text) override {
    log.push_back("Box " + text);
    progressWhileBoxOpen.push_back(texts[kIdProgress]);
  }
  std::optional<std::string> ShowFileOpenDialog(const FileDialogRequest& request) override {
    log.push_back("FileDialog");
    fileRequests.push_back(request);
    return fileChoice;
  }
  void SetWindowIcons() override { log.push_back("SetWindowIcons"); }
  void EndDialog(int result) override { log.push_back("EndDialog " + std::to_string(result)); }

  bool RunControlsEnabled() { return !disabled[kIdBrowse] && !disabled[kIdStart] && !disabled[kIdComList] && !disabled[kIdSpeedList]; }
  bool RunControlsDisabled() { return disabled[kIdBrowse] && disabled[kIdStart] && disabled[kIdComList] && disabled[kIdSpeedList]; }

  std::map<int, std::vector<std::string>> entries;
  std::map<int, int> selection;
  std::map<int, std::string> texts;
  std::map<int, bool> disabled;
  bool timerRunning = false;
  std::optional<std::string> fileChoice;
  std::vector<FileDialogRequest> fileRequests;
  std::vector<std::string> log;
  std::vector<std::string> progressWhileBoxOpen;
};

const std::vector<std::string> kEnableRunControls = {"Enable 3 on", "Enable 1 on", "Enable 1000 on", "Enable 1008 on"};

// What a run ends with, as the real job reports it.
std::function<void(ScriptedJob&)> EndsWith(int32_t state, uint32_t bytesProgrammed = 0) {
  return [state, bytesProgrammed](ScriptedJob& run) {
    if (bytesProgrammed != 0) run.BytesProgrammed = bytesProgrammed;
    run.Emit(job::FinishedEvent{state});
  };
}

constexpr uint32_t kImageSize = 1000;

class DialogLogic : public testing::Test {
 protected:
  void SetUp() override {
    savedSpeed_ = engine::NmeaSpeed;
    char pattern[] = "/tmp/marovale-dlg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    image_ = WriteFile("image.bin", kImageSize);
    dlg_ = std::make_unique<CMarovaleFlashDlg>(toolkit_);
    dlg_->CreateJob = [this](CMarovaleFlashDlg*) { return std::make_unique<ScriptedJob>(script_); };
    dlg_->CleanUpAfterFailure = [this] { toolkit_.log.push_back("CleanUp"); };
    EXPECT_TRUE(dlg_->OnInitDialog());
  }

  void TearDown() override {
    script_.Release({});
    if (dlg_->m_pJob) dlg_->m_pJob->Stop();
    dlg_.reset();
    engine::SetMessageBoxHandler({});
    engine::SetBoxServingWaiter({});
    app::CleanUpAfterFailure();
    engine::NmeaSpeed = savedSpeed_;
    fs::remove_all(dir_);
  }

  std::string WriteFile(const std::string& name, size_t size) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << std::string(size, '\x5A');
    return path;
  }

  // Start with the image typed into the path field; the run waits for the script.
  void StartRun(const std::string& path) {
    toolkit_.texts[kIdImagePath] = path;
    script_.Rearm();
    dlg_->OnOK();
    ASSERT_NE(dlg_->m_pJob, nullptr);
    ASSERT_TRUE(toolkit_.timerRunning);
  }
  void StartRun() { StartRun(image_); }

  // Lets the run end as then says and waits until its thread has ended.
  void FinishRun(std::function<void(ScriptedJob&)> then) {
    script_.Release(std::move(then));
    for (int i = 0; i < 100 && dlg_->m_pJob->IsRunning(); ++i) {
    }
    ASSERT_FALSE(dlg_->m_pJob->IsRunning());
  }

  void Tick() { dlg_->OnTimer(kProgressTimer); }

  RecordingToolkit toolkit_;
  JobScript script_;
  std::unique_ptr<CMarovaleFlashDlg> dlg_;
  fs::path dir_;
  std::string image_;
  uint32_t savedSpeed_ = 0;
};

TEST_F(DialogLogic, StartsIdleOnCom1At57600WithEmptyTexts) {
  std::vector<std::string> com;
  for (int n = 1; n <= 255; ++n) com.push_back("COM" + std::to_string(n));
  EXPECT_EQ(toolkit_.entries[kIdComList], com);
  EXPECT_EQ(toolkit_.SelectedComboEntry(kIdComList), 0);
  EXPECT_THAT(toolkit_.entries[kIdSpeedList], ElementsAre("4800", "9600", "19200", "38400", "57600", "115200"));
  EXPECT_EQ(toolkit_.ComboText(kIdSpeedList), "57600");
  for (int id : {kIdImagePath, kIdStatus, kIdProgress}) {
    EXPECT_TRUE(toolkit_.texts.count(id)) << "control " << id << " was given its text";
    EXPECT_EQ(toolkit_.texts[id], "") << id;
  }
  EXPECT_THAT(toolkit_.log, ElementsAre("SetWindowIcons")) << "no timer, nothing disabled";
  EXPECT_EQ(dlg_->m_pJob, nullptr);
}

// Paths that Start does not run: too short for a name (a message), or refused by the
// job (quietly). Either way the dialog stays idle.
TEST_F(DialogLogic, StartKeepsIdleForPathsItCannotUse) {
  fs::create_directory(dir_ / "folder.bin");
  const struct {
    const char* name;
    std::string path;
    bool message;
  } kCases[] = {
      {"empty", "", true},
      {"five characters", "a.bin", true},
      {"six characters, missing", "ab.bin", false},
      {"missing file", (dir_ / "missing.bin").string(), false},
      {"a folder", (dir_ / "folder.bin").string(), false},
      {"empty file", WriteFile("empty.bin", 0), false},
      {"256 characters", "/tmp/" + std::string(247, 'x') + ".bin", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    toolkit_.log.clear();
    const int created = script_.created;
    engine::NmeaSpeed = 1;
    toolkit_.texts[kIdImagePath] = c.path;
    dlg_->OnOK();
    if (c.message) {
      EXPECT_THAT(toolkit_.log, ElementsAre("Box Pls select Bin file first....."));
      EXPECT_EQ(script_.created, created) << "no job for a short path";
      EXPECT_EQ(engine::NmeaSpeed, 1u) << "nothing else changes";
    } else {
      EXPECT_THAT(toolkit_.log, IsEmpty()) << "refused quietly: no box, no timer, nothing disabled";
      EXPECT_EQ(script_.created, created + 1);
      EXPECT_EQ(script_.destroyed, script_.created) << "the refused job is deleted";
    }
    EXPECT_EQ(dlg_->m_pJob, nullptr);
    EXPECT_TRUE(toolkit_.RunControlsEnabled());
    EXPECT_EQ(toolkit_.texts[kIdImagePath], c.path) << "the path stays as typed";
  }
}

TEST_F(DialogLogic, StartRunsTheJobWithTheChosenSpeedAndLocksTheControls) {
  for (int entry = 0; entry < 6; ++entry) {
    SCOPED_TRACE(entry);
    toolkit_.selection[kIdSpeedList] = entry;
    toolkit_.log.clear();
    StartRun();
    EXPECT_EQ(engine::NmeaSpeed, job::kNmeaSpeedChoices[entry]);
    EXPECT_STREQ(dlg_->m_pJob->ImagePath(), image_.c_str());
    EXPECT_EQ(dlg_->m_pJob->ImageSize, kImageSize);
    EXPECT_THAT(toolkit_.log,
                ElementsAre("SetTimer 1 1000", "Enable 3 off", "Enable 1 off", "Enable 1000 off", "Enable 1008 off"))
        << "the path field and Close stay enabled";
    FinishRun(EndsWith(job::kJobOpenFailed));
    Tick();
    ASSERT_TRUE(toolkit_.RunControlsEnabled());
  }
  EXPECT_EQ(script_.created, 6);
  EXPECT_EQ(script_.destroyed, 5) << "each Start deleted the job before it; the last one is kept";
}

TEST_F(DialogLogic, BrowseFillsOrEmptiesThePathAndATypedPathWorksAlike) {
  toolkit_.fileChoice = image_;
  dlg_->OnBrowse();
  ASSERT_EQ(toolkit_.fileRequests.size(), 1u);
  const FileDialogRequest& request = toolkit_.fileRequests[0];
  EXPECT_EQ(request.filter, "BIN File (*.bin)|*.bin|");
  EXPECT_EQ(request.options, 0x1806u);
  EXPECT_EQ(request.defaultExtension, "");
  EXPECT_EQ(request.fileName, "");
  EXPECT_EQ(toolkit_.texts[kIdImagePath], image_);

  toolkit_.fileChoice.reset();
  dlg_->OnBrowse();
  EXPECT_EQ(toolkit_.texts[kIdImagePath], "") << "cancelling empties the path";

  StartRun(image_);  // typed by hand
  EXPECT_TRUE(toolkit_.RunControlsDisabled());
}

// The tick's second status line by job state and counters; "before" is what it showed.
TEST_F(DialogLogic, TickShowsErasingAndTheProgrammingPercentage) {
  const struct {
    int32_t state;
    uint32_t remaining;
    uint32_t bytes;
    uint32_t size;
    const char* shown;
  } kCases[] = {
      {job::kJobFlashOpening, 0, 0, 1000, "before"},
      {job::kJobErasing, 0, 0, 1000, "Erasing Flash....."},
      {job::kJobProgramming, 1000, 0, 1000, "Programming..0 %"},
      {job::kJobProgramming, 630, 370, 1000, "Programming..37 %"},
      {job::kJobProgramming, 1, 999, 1000, "Programming..99 %"},
      {job::kJobProgramming, 0, 1000, 1000, "before"},  // verifying: the last text stays
      {job::kJobProgramming, 4096, 50'000'000, 100'000'000, "Programming..50 %"},  // no 32-bit overflow
      {job::kJobProgramming, 4096, 1500, 1000, "Programming..100 %"},  // the file grew after Start
      {job::kJobOpenFailed, 0, 0, 1000, "before"},  // a final state while the thread runs
      {job::kJobVerified, 0, 1000, 1000, "before"},
  };
  StartRun();
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.bytes << "/" << c.size);
    toolkit_.log.clear();
    dlg_->m_strProgress = "before";
    dlg_->m_JobValues.JobState = c.state;
    dlg_->m_JobValues.RemainingSize = c.remaining;
    dlg_->m_pJob->BytesProgrammed = c.bytes;
    dlg_->m_pJob->ImageSize = c.size;
    Tick();
    EXPECT_EQ(toolkit_.texts[kIdProgress], c.shown);
    EXPECT_THAT(toolkit_.log, IsEmpty()) << "nothing ends while the job's thread runs";
    EXPECT_TRUE(toolkit_.timerRunning);
    EXPECT_TRUE(toolkit_.RunControlsDisabled());
  }
}

// How a run ends: the messages, the clean-up, the order of the steps and what the
// status line shows meanwhile and after.
TEST_F(DialogLogic, CompletionAndCleanUpReturnToIdle) {
  const struct {
    int32_t state;
    uint32_t bytes;
    std::vector<std::string> steps;
    const char* shownAfter;
  } kCases[] = {
      {job::kJobVerified, kImageSize, {"KillTimer 1", "Box Success To Upload Flash.."}, "Upload Complete"},
      {job::kJobCrcMismatch, kImageSize, {"KillTimer 1", "Box Failed To Upload Flash.."}, "Programming..37 %"},
      // The image file changed after it was accepted: the job wrote another size.
      {job::kJobVerified, kImageSize - 1,
       {"KillTimer 1", "Box the image file changed after it was accepted: 1000 bytes then, 999 when it was written",
        "Box Failed To Upload Flash.."},
       "Programming..37 %"},
      {job::kJobVerified, kImageSize + 1,
       {"KillTimer 1", "Box the image file changed after it was accepted: 1000 bytes then, 1001 when it was written",
        "Box Failed To Upload Flash.."},
       "Programming..37 %"},
      {job::kJobCrcFailed, 370, {"CleanUp", "KillTimer 1"}, "Programming..37 %"},
      {job::kJobOpenFailed, 0, {"CleanUp", "KillTimer 1"}, "Programming..37 %"},
      {job::kJobFlashFailed, 370, {"CleanUp", "KillTimer 1"}, "Programming..37 %"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << ", " << c.bytes << " bytes");
    StartRun();
    dlg_->m_JobValues.JobState = job::kJobProgramming;
    dlg_->m_JobValues.RemainingSize = 630;
    dlg_->m_pJob->BytesProgrammed = 370;
    Tick();
    ASSERT_EQ(toolkit_.texts[kIdProgress], "Programming..37 %");
    toolkit_.log.clear();
    toolkit_.progressWhileBoxOpen.clear();

    FinishRun(EndsWith(c.state, c.bytes));
    Tick();
    std::vector<std::string> expected = c.steps;
    expected.insert(expected.end(), kEnableRunControls.begin(), kEnableRunControls.end());
    EXPECT_THAT(toolkit_.log, ElementsAreArray(expected));
    EXPECT_EQ(toolkit_.texts[kIdProgress], c.shownAfter);
    if (!toolkit_.progressWhileBoxOpen.empty()) {
      EXPECT_EQ(toolkit_.progressWhileBoxOpen[0], "Programming..37 %") << "refreshed only after the box";
    }
    EXPECT_FALSE(toolkit_.timerRunning);
  }
}

// JobState keeps the last run's final code until the next job sets its own; the
// status lines keep their texts until a run replaces them.
TEST_F(DialogLogic, TheLastRunsStateAndTextsDoNotEndTheNextRun) {
  StartRun();
  dlg_->m_JobValues.HandOverIdentification("One AMD AM29LV400BB chip found");
  dlg_->m_JobValues.JobState = job::kJobErasing;
  Tick();
  FinishRun(EndsWith(job::kJobFlashFailed));
  Tick();
  ASSERT_TRUE(toolkit_.RunControlsEnabled());

  StartRun();
  toolkit_.log.clear();
  Tick();
  Tick();
  EXPECT_THAT(toolkit_.log, IsEmpty()) << "state 5 of the last run: no clean-up while the new job runs";
  EXPECT_EQ(toolkit_.texts[kIdStatus], "One AMD AM29LV400BB chip found");
  EXPECT_EQ(toolkit_.texts[kIdProgress], "Erasing Flash.....");
  EXPECT_TRUE(toolkit_.RunControlsDisabled());

  dlg_->m_JobValues.HandOverIdentification("Two AMD AM29LV800BB chips found");
  FinishRun(EndsWith(job::kJobVerified, kImageSize));
  Tick();
  EXPECT_EQ(toolkit_.texts[kIdStatus], "Two AMD AM29LV800BB chips found") << "taken before the verdict";
  EXPECT_EQ(toolkit_.texts[kIdProgress], "Upload Complete");
  EXPECT_THAT(toolkit_.log, testing::Contains("Box Success To Upload Flash.."));
}

TEST_F(DialogLogic, IdentificationReachesTheFirstStatusLineAtTheNextTick) {
  dlg_->m_JobValues.HandOverIdentification("One INTEL 28F800C3B chip found");
  Tick();  // no job: the tick only takes the text and refreshes
  EXPECT_EQ(toolkit_.texts[kIdStatus], "One INTEL 28F800C3B chip found");
  EXPECT_THAT(toolkit_.log, ElementsAre("SetWindowIcons"));
}

// The clean-up closes what a failed run left open: here a port that the engine took
// before the session failed, so ending the session answers 101 and the port is given
// back; and the image.
TEST_F(DialogLogic, CleanUpGivesBackAPortWithoutSessionAndClosesTheImage) {
  dlg_->CleanUpAfterFailure = [this] {
    toolkit_.log.push_back("CleanUp");
    app::CleanUpAfterFailure();
  };
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  ASSERT_EQ(engine::PortOpenPath(ptsname(master), 57600), 1);
  uint64_t size = 0;
  ASSERT_EQ(app::OpenImageSource(image_.c_str(), size), 0);

  StartRun();
  FinishRun(EndsWith(job::kJobOpenFailed));
  toolkit_.log.clear();
  Tick();
  EXPECT_FALSE(engine::PortIsOpen());
  uint8_t byte = 0;
  EXPECT_NE(app::ReadImageData(&byte, 1), 0) << "the image is closed";
  EXPECT_EQ(toolkit_.log.front(), "CleanUp");
  EXPECT_TRUE(toolkit_.RunControlsEnabled());
  close(master);
}

// The values that the tick reads, fed from a job's events; a failure's box is shown
// before its final state is set, so that the tick acts on the failure once the box is
// closed.
TEST(JobValuesFromEvents, FollowTheRunAndShowTheBoxBeforeTheFinalState) {
  JobValues values;
  std::vector<std::string> shown;
  engine::SetMessageBoxHandler([&](const engine::MessageBoxRequest& box) {
    shown.push_back(std::string(box.caption) + ": " + std::string(box.text) + " in state " +
                    std::to_string(values.JobState));
  });
  values.JobState = job::kJobVerified;  // the previous run's, until the session opens
  values.Take(job::SessionOpenedEvent{0x23, 115200});
  EXPECT_EQ(values.JobState, job::kJobFlashOpening);
  values.Take(job::FlashFoundEvent{"AMD", "AM29LV400BB", 1, 512 * 1024});
  EXPECT_EQ(values.TakeIdentification(), "One AMD AM29LV400BB chip found");
  EXPECT_EQ(values.TakeIdentification(), std::nullopt) << "handed over once";
  values.Take(job::ErasingEvent{0, 11, 0});
  EXPECT_EQ(values.JobState, job::kJobErasing);
  values.Take(job::ProgrammingEvent{0, 1000});
  EXPECT_EQ(values.JobState, job::kJobProgramming);
  EXPECT_EQ(values.RemainingSize, 1000u);
  values.Take(job::ProgrammingEvent{630, 1000});
  EXPECT_EQ(values.RemainingSize, 370u);
  values.Take(job::ProgrammingEvent{1000, 1000});
  values.Take(job::VerifyingEvent{1000});
  EXPECT_EQ(values.RemainingSize, 0u);
  EXPECT_EQ(values.JobState, job::kJobProgramming);
  job::FinishedEvent failed{job::kJobCrcFailed, engine::kStatusCommunicationError, job::JobPhase::kVerifying};
  failed.box = job::FinishedEvent::Box{"Communication error", "Error"};
  values.Take(failed);
  EXPECT_THAT(shown, ElementsAre("Error: Communication error in state 2"));
  EXPECT_EQ(values.JobState, job::kJobCrcFailed);
  engine::SetMessageBoxHandler({});
}

// A real job with no COM entry selected: index -1 is port 0, which opens nothing.
TEST_F(DialogLogic, NoComEntrySelectedFailsOnPortZeroAndCleansUp) {
  std::vector<std::string> boxes;
  std::mutex boxesMutex;
  engine::SetMessageBoxHandler([&](const engine::MessageBoxRequest& box) {
    std::lock_guard lock(boxesMutex);
    boxes.push_back(std::string(box.caption) + ": " + std::string(box.text));
  });
  dlg_->CreateJob = [](CMarovaleFlashDlg*) { return std::make_unique<job::CMyThread>(); };
  dlg_->CleanUpAfterFailure = [this] {
    toolkit_.log.push_back("CleanUp");
    app::CleanUpAfterFailure();
  };
  toolkit_.selection[kIdComList] = -1;
  toolkit_.texts[kIdImagePath] = image_;
  dlg_->OnOK();
  ASSERT_NE(dlg_->m_pJob, nullptr);
  for (int i = 0; i < 100 && dlg_->m_pJob->IsRunning(); ++i) {
  }
  Tick();
  EXPECT_EQ(dlg_->m_JobValues.JobState, job::kJobOpenFailed);
  EXPECT_THAT(boxes, ElementsAre("Error: Com Port open error"));
  EXPECT_THAT(toolkit_.log, testing::Contains("CleanUp"));
  EXPECT_TRUE(toolkit_.RunControlsEnabled());
  EXPECT_FALSE(toolkit_.timerRunning);
}

// Boxes that a worker asks for wait until the thread that shows boxes serves them (as
// on a GUI thread); that thread serves them only when it looks (WaitServingBoxes).
class BoxQueue {
 public:
  void Request(const engine::MessageBoxRequest& box) {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = ++requested_;
    pending_.push_back(std::string(box.caption) + ": " + std::string(box.text));
    if (!served_.wait_for(lock, 10s, [&] { return done_ >= ticket; })) unserved_.push_back(pending_.back());
  }
  void Serve() {
    std::lock_guard lock(mutex_);
    while (!pending_.empty()) {
      shown_.push_back(pending_.front());
      pending_.pop_front();
      ++done_;
    }
    served_.notify_all();
  }
  std::vector<std::string> Shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::string> Unserved() {
    std::lock_guard lock(mutex_);
    return unserved_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable served_;
  std::deque<std::string> pending_;
  std::vector<std::string> shown_;
  std::vector<std::string> unserved_;
  uint64_t requested_ = 0;
  uint64_t done_ = 0;
};

// Close while the job runs: it waits for the job to end, serving the job's error box
// meanwhile; ticks and further commands that arrive during the wait do nothing.
TEST_F(DialogLogic, CloseWaitsForTheJobServingItsBoxes) {
  BoxQueue queue;
  engine::SetMessageBoxHandler([&](const engine::MessageBoxRequest& box) { queue.Request(box); });
  int waits = 0;
  engine::SetBoxServingWaiter([&](std::chrono::milliseconds) {
    ++waits;
    queue.Serve();
    Tick();
    dlg_->OnOK();
    dlg_->OnBrowse();
    dlg_->OnCancel();
    dlg_->OnJobEnded();
  });
  StartRun();
  toolkit_.log.clear();
  script_.Release([](ScriptedJob& run) {
    job::FinishedEvent failed{job::kJobFlashFailed};
    failed.box = job::FinishedEvent::Box{"Flash write error", "Error"};
    run.Emit(failed);
  });
  dlg_->OnCancel();
  EXPECT_GE(waits, 1);
  EXPECT_THAT(queue.Shown(), ElementsAre("Error: Flash write error"));
  EXPECT_THAT(queue.Unserved(), IsEmpty()) << "the job's box waited for the waiting Close";
  EXPECT_THAT(toolkit_.log, ElementsAre("EndDialog 2")) << "no clean-up, no box, no second close";
  EXPECT_EQ(dlg_->m_pJob, nullptr);
  EXPECT_EQ(script_.destroyed, 1);
}

TEST_F(DialogLogic, CloseWhenIdleEndsAtOnce) {
  dlg_->OnCancel();
  EXPECT_THAT(toolkit_.log, ElementsAre("SetWindowIcons", "EndDialog 2"));
}

// A job whose thread cannot be started would never end: Start goes back to idle.
TEST_F(DialogLogic, StartWithoutAThreadGoesBackToIdle) {
  dlg_->CreateJob = [this](CMarovaleFlashDlg*) {
    auto used = std::make_unique<ScriptedJob>(script_);
    script_.Release({});
    used->Start();  // an object runs one thread in its life
    used->Stop();
    return used;
  };
  toolkit_.log.clear();
  toolkit_.texts[kIdImagePath] = image_;
  dlg_->OnOK();
  EXPECT_THAT(toolkit_.log, ElementsAre("SetTimer 1 1000", "KillTimer 1", "Box Failed To Upload Flash.."));
  EXPECT_EQ(dlg_->m_pJob, nullptr);
  EXPECT_TRUE(toolkit_.RunControlsEnabled());
}

TEST_F(DialogLogic, JobEndedNoticeActsOnlyOnceTheThreadHasEnded) {
  StartRun();
  toolkit_.log.clear();
  EXPECT_EQ(dlg_->OnJobEnded(), 1);
  EXPECT_THAT(toolkit_.log, IsEmpty());
  FinishRun(EndsWith(job::kJobVerified, kImageSize));
  EXPECT_EQ(dlg_->OnJobEnded(), 1);
  std::vector<std::string> expected = {"KillTimer 1"};
  expected.insert(expected.end(), kEnableRunControls.begin(), kEnableRunControls.end());
  EXPECT_THAT(toolkit_.log, ElementsAreArray(expected));
}

TEST(DialogTexts, PortNamesSpeedsAndPercentages) {
  EXPECT_EQ(ComPortName(1), "COM1");
  EXPECT_EQ(ComPortName(255), "COM255");
  for (const char* speed : kSpeedTexts) EXPECT_EQ(std::to_string(LeadingNumber(speed)), speed);
  EXPECT_EQ(LeadingNumber(""), 0u);
  EXPECT_EQ(LeadingNumber("96 bits"), 96u);
  EXPECT_EQ(ProgrammingText(0, 0), "Programming..0 %");
  EXPECT_EQ(ProgrammingText(UINT32_MAX, UINT32_MAX), "Programming..100 %");
}

// Dialog units to pixels with the base units of a font: a quarter of the average
// letter width across, an eighth of the height down, rounded to the nearest pixel.
TEST(DialogUnits, ConvertWithTheFontsBaseUnits) {
  EXPECT_EQ(DialogBaseUnits(312, 12).x, 6);  // letters of 6 px
  EXPECT_EQ(DialogBaseUnits(337, 12).x, 6);  // 6.48: rounds down
  EXPECT_EQ(DialogBaseUnits(338, 12).x, 7);  // 6.5: rounds up
  EXPECT_EQ(DialogBaseUnits(338, 15).y, 15);

  const struct {
    DialogRect units;
    BaseUnits base;
    PixelRect pixels;
  } kCases[] = {
      {{0, 0, 291, 125}, {6, 12}, {0, 0, 437, 188}},     // halves round up
      {{45, 84, 50, 34}, {6, 12}, {68, 126, 75, 51}},    // Start
      {{7, 33, 214, 16}, {7, 15}, {12, 62, 375, 30}},
      {{185, 85, 50, 33}, {8, 16}, {370, 170, 100, 66}},  // Close
  };
  for (const auto& c : kCases) {
    const PixelRect p = ToPixels(c.units, c.base);
    EXPECT_EQ(std::vector<int>({p.x, p.y, p.width, p.height}),
              std::vector<int>({c.pixels.x, c.pixels.y, c.pixels.width, c.pixels.height}));
  }
}

TEST(DialogTemplate, EveryIdOnceAndTheHiddenControlsHidden) {
  const DialogTemplate& dialog = MainDialogTemplate();
  EXPECT_STREQ(dialog.caption, "MarovaleFlash 1.0.0.1");
  EXPECT_EQ(dialog.controls.size(), 14u);
  std::map<int, int> seen;
  int hidden = 0;
  for (const ControlTemplate& control : dialog.controls) {
    ++seen[control.id];
    if (control.style & kStyleHidden) ++hidden;
    if (control.id != kIdStatic) {
      EXPECT_EQ(FindControl(control.id), &control);
    }
  }
  for (const auto& [id, count] : seen) EXPECT_EQ(count, id == kIdStatic ? 3 : 1) << id;
  EXPECT_EQ(hidden, 6);
  EXPECT_EQ(FindControl(kIdStatic), nullptr);
  EXPECT_EQ(FindControl(1007), nullptr);
  EXPECT_EQ(dialog.controls[0].id, kIdStart) << "the first control gets the focus";
}

}  // namespace
}  // namespace app
