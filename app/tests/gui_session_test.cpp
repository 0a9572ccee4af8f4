// marovaleflash-gui as an operator uses it, on the offscreen platform, against a
// simulated module held by this process: its pseudo-terminal /dev/pts/N is COM(81 + N),
// chosen from the COM list. Whole runs to the verdict, failed runs cleaned up and run
// again, and Close during a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "engine/default_engine.h"
#include "protocol.h"
#include "flash_bank.h"
#include "gui_test_support.h"
#include "main_dialog.h"
#include "sim/module.h"
#include "window_picture.h"
#include "test_bytes.h"

namespace app::qt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

using test_support::CompressibleBytes;
using test_support::RandomBytes;

class GuiSession : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/marovale-gui-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    operator_.progressText = [this] { return Label(kIdProgress); };
  }

  void TearDown() override {
    operator_.onLook = nullptr;  // it may have looked at what the test body held
    operator_.onFileDialog = nullptr;
    operator_.AnswerBoxes(true);  // a job may still wait for its box
    if (dialog_ && dialog_->Logic().m_pJob) dialog_->Logic().m_pJob->Stop();
    dialog_.reset();
    WaitFor([] { return false; }, 20ms);
    app::CleanUpAfterFailure();
    module_.reset();
    fs::remove_all(dir_);
  }

  void StartModule(bool realtime, const std::string& part = "AM29LV400BB") {
    sim::ModuleOptions options;
    options.realtime = realtime;
    options.flash_part = part;
    std::string error;
    module_ = sim::Module::Create(options, error);
    ASSERT_TRUE(module_) << error;
    module_->Start();
  }

  void FillFlash() {
    module_->Call([&] { module_->flash()->SetContents(0, RandomBytes(module_->flash()->WindowSize(), 3)); });
  }

  std::string WriteImage(const Bytes& image) {
    const std::string path = (dir_ / "firmware.bin").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    return path;
  }

  Bytes Flash(uint32_t length) {
    Bytes bytes;
    module_->Call([&] { bytes = module_->flash()->Contents(0, length); });
    return bytes;
  }

  // The dialog, with the module's port chosen in the COM list and the image's path
  // typed into the path field.
  void OpenDialog(const std::string& imagePath) {
    dialog_ = std::make_unique<MainDialog>();
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    const std::string pty = module_->PortPath();
    ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;
    const int entry = 80 + std::stoi(pty.substr(9));
    ASSERT_LT(entry, 255) << "the simulator's pseudo-terminal has no COM number";
    auto* com = static_cast<QComboBox*>(dialog_->Control(kIdComList));
    ASSERT_EQ(com->itemData(entry, Qt::UserRole).toString().toStdString(), pty);
    com->setCurrentIndex(entry);
    auto* path = static_cast<QLineEdit*>(dialog_->Control(kIdImagePath));
    path->setFocus();
    QTest::keyClicks(path, QString::fromStdString(imagePath));
  }

  void PressStart() { QTest::mouseClick(dialog_->Control(kIdStart), Qt::LeftButton); }

  QString Label(int id) const {
    return dialog_ ? static_cast<QLabel*>(dialog_->Control(id))->text() : QString();
  }

  bool RunControlsEnabled() const {
    for (int id : {kIdBrowse, kIdStart, kIdComList, kIdSpeedList}) {
      if (!dialog_->Control(id)->isEnabled()) return false;
    }
    return true;
  }

  // Back to idle: controls enabled, timer stopped, no box open.
  bool WaitUntilIdle(std::chrono::milliseconds timeout) {
    return WaitFor(
        [&] { return RunControlsEnabled() && !dialog_->ProgressTimerRunning() && operator_.OpenBoxes() == 0; },
        timeout);
  }

  std::unique_ptr<sim::Module> module_;
  std::unique_ptr<MainDialog> dialog_;
  StandInOperator operator_;
  fs::path dir_;
};

// A whole run as an operator does it; a picture of the dialog is taken while it shows
// the programming percentage.
TEST_F(GuiSession, FlashesAnImageToUploadComplete) {
  ASSERT_NO_FATAL_FAILURE(StartModule(/*realtime=*/true, "AM29LV800BB"));
  const Bytes image = RandomBytes(48 * 1024, 7);
  ASSERT_NO_FATAL_FAILURE(OpenDialog(WriteImage(image)));

  QStringList shown;  // status line 2, each change
  QString pictured;
  const QString picturePath = QStringLiteral(MAROVALE_GUI_PICTURE);
  QFile::remove(picturePath);
  operator_.onLook = [&] {
    const QString progress = Label(kIdProgress);
    if (shown.isEmpty() || shown.back() != progress) shown << progress;
    if (pictured.isEmpty() && progress.startsWith(QLatin1String("Programming.."))) {
      if (WindowPicture(*dialog_).save(picturePath)) pictured = progress;
    }
  };
  PressStart();
  for (int id : {kIdBrowse, kIdStart, kIdComList, kIdSpeedList}) EXPECT_FALSE(dialog_->Control(id)->isEnabled()) << id;
  EXPECT_TRUE(dialog_->Control(kIdImagePath)->isEnabled());
  EXPECT_TRUE(dialog_->Control(kIdClose)->isEnabled());
  EXPECT_EQ(engine::NmeaSpeed, 57600u);

  ASSERT_TRUE(WaitFor([&] { return !operator_.Boxes().empty() && WaitUntilIdle(0ms); }, 120s))
      << operator_.BoxTexts().join(", ").toStdString();
  EXPECT_EQ(operator_.BoxTexts(), QStringList({"MarovaleFlash: Success To Upload Flash.."}));
  EXPECT_TRUE(operator_.Boxes()[0].modal);
  EXPECT_NE(operator_.Boxes()[0].shownWhileProgress, "Upload Complete") << "shown once the box is closed";
  EXPECT_EQ(Label(kIdProgress), "Upload Complete");
  EXPECT_EQ(Label(kIdStatus), "One AMD AM29LV800BB chip found");

  // The second status line went through the percentages, rising, up to the verdict.
  const QRegularExpression percentage(QStringLiteral("^Programming\\.\\.(\\d+) %$"));
  int last = -1;
  int percentages = 0;
  for (const QString& text : shown) {
    const QRegularExpressionMatch match = percentage.match(text);
    if (match.hasMatch()) {
      const int value = match.captured(1).toInt();
      EXPECT_GE(value, last) << text.toStdString();
      EXPECT_LE(value, 100);
      last = value;
      ++percentages;
    } else {
      EXPECT_TRUE(text.isEmpty() || text == "Erasing Flash....." || text == "Upload Complete") << text.toStdString();
    }
  }
  EXPECT_GE(percentages, 1) << shown.join(" | ").toStdString();

  ASSERT_FALSE(pictured.isEmpty());
  const QSize pictureSize = QImageReader(picturePath).size();
  EXPECT_GT(pictureSize.width(), dialog_->width());
  EXPECT_GT(pictureSize.height(), dialog_->height());

  EXPECT_EQ(Flash(static_cast<uint32_t>(image.size())), image);
  EXPECT_FALSE(engine::PortIsOpen());
  EXPECT_TRUE(module_->WaitForMode(sim::ModuleMode::Nmea, 3s));
}

// The requests that reached the module, by opcode, from the simulator's trace of the
// line: every well-formed frame (u16 length, payload, checksum byte), with the format
// byte of each write-block request.
struct HostRequests {
  std::map<uint8_t, int> byOpcode;
  std::map<uint8_t, int> blockFormats;
};
HostRequests RequestsOnTheLine(sim::Module& module) {
  std::vector<uint8_t> line;
  for (const sim::TraceEvent& event : module.trace().Snapshot()) {
    if (event.kind == sim::TraceKind::LineFromHost) line.push_back(static_cast<uint8_t>(event.value));
  }
  HostRequests requests;
  for (size_t i = 0; i + 3 <= line.size();) {
    const size_t length = (size_t{line[i]} << 8) | line[i + 1];
    const size_t end = i + 2 + length + 1;  // one past the checksum byte
    bool frame = length > 0 && end <= line.size();
    uint8_t sum = 0;
    for (size_t k = i; frame && k < end; ++k) sum = static_cast<uint8_t>(sum + line[k]);
    if (!frame || sum != 0) {
      ++i;
      continue;
    }
    const uint8_t opcode = line[i + 2];
    ++requests.byOpcode[opcode];
    if (opcode == wire::kOpWriteBlock && length >= wire::kWriteBlockHeader) {
      ++requests.blockFormats[line[i + 2 + wire::kWriteBlockHeader - 2] & ~wire::kBlockAnswerProgrammed];
    }
    i = end;
  }
  return requests;
}

// The dialog's run writes in compressed blocks where the burner offers them: a
// firmware-like image reaches the burner as deflated write-block requests, never as
// 1024-byte writes, and the verdict is the dialog's as before.
TEST_F(GuiSession, WritesInCompressedBlocks) {
  ASSERT_NO_FATAL_FAILURE(StartModule(/*realtime=*/false));
  const Bytes image = CompressibleBytes(64 * 1024, 23);
  ASSERT_NO_FATAL_FAILURE(OpenDialog(WriteImage(image)));
  module_->trace().Take();
  PressStart();
  ASSERT_TRUE(WaitFor([&] { return !operator_.Boxes().empty() && WaitUntilIdle(0ms); }, 120s))
      << operator_.BoxTexts().join(", ").toStdString();
  EXPECT_EQ(operator_.BoxTexts(), QStringList({"MarovaleFlash: Success To Upload Flash.."}));
  EXPECT_EQ(Label(kIdProgress), "Upload Complete");
  EXPECT_EQ(Flash(static_cast<uint32_t>(image.size())), image);

  HostRequests requests = RequestsOnTheLine(*module_);
  EXPECT_EQ(requests.byOpcode.count(wire::kOpWriteFlash), 0u) << "no 1024-byte writes";
  EXPECT_EQ(requests.blockFormats.count(wire::kBlockPlain), 0u);
  EXPECT_EQ(requests.blockFormats[wire::kBlockDeflate], 4) << "four blocks of 16 KiB";
  EXPECT_EQ(requests.byOpcode[wire::kOpCrc], 1) << "the CRC-16 of the whole image in one request";
}

// A failed run: the job's error box (no owner), then the clean-up gives the port back
// and the dialog is idle again without a further message; without the fault the next
// run succeeds.
struct FailureCase {
  const char* name;
  bool written;
  std::function<void(sim::Module&)> inject;
  std::function<void(sim::Module&)> clear;
  const char* box;
  int32_t state;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class GuiFailure : public GuiSession, public testing::WithParamInterface<FailureCase> {};

TEST_P(GuiFailure, CleansUpAndARerunSucceeds) {
  const FailureCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartModule(/*realtime=*/false));
  if (c.written) FillFlash();
  c.inject(*module_);
  const Bytes image = RandomBytes(20000, 11);
  ASSERT_NO_FATAL_FAILURE(OpenDialog(WriteImage(image)));

  PressStart();
  ASSERT_TRUE(WaitFor([&] { return !operator_.Boxes().empty() && WaitUntilIdle(0ms); }, 60s));
  EXPECT_EQ(operator_.BoxTexts(), QStringList({c.box})) << "the job's box only";
  EXPECT_FALSE(operator_.Boxes()[0].modal);
  EXPECT_TRUE(operator_.Boxes()[0].ownerless);
  EXPECT_EQ(dialog_->Logic().m_JobValues.JobState, c.state);
  EXPECT_FALSE(engine::PortIsOpen()) << "the clean-up gave the port back";
  EXPECT_NE(Label(kIdProgress), "Upload Complete");

  c.clear(*module_);
  ASSERT_TRUE(module_->WaitForMode(sim::ModuleMode::Nmea, 3s)) << "the session was ended";
  PressStart();  // the same port, speed and path
  ASSERT_TRUE(WaitFor([&] { return operator_.Boxes().size() == 2 && WaitUntilIdle(0ms); }, 60s));
  EXPECT_EQ(operator_.BoxTexts().back(), "MarovaleFlash: Success To Upload Flash..");
  EXPECT_EQ(Label(kIdProgress), "Upload Complete");
  EXPECT_EQ(Flash(static_cast<uint32_t>(image.size())), image);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GuiFailure,
    testing::Values(
        // The module ignores the switch sentence: the session fails after the port was
        // taken, so ending the session answers 101 and the port is closed instead.
        FailureCase{"session_fails", false, [](sim::Module& m) { m.SetAccessCode("999"); },
                    [](sim::Module& m) { m.SetAccessCode("583"); }, "Error: Initial load error", job::kJobOpenFailed},
        FailureCase{"erase_fails", true, [](sim::Module& m) { m.Call([&] { m.flash()->FailEraseAt(0x20000); }); },
                    [](sim::Module& m) { m.Call([&] { m.flash()->ClearFaults(); }); }, "Error: Erase sector error",
                    job::kJobFlashFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// Close during a run returns once the job has run to its end; it shows no verdict and
// does not clean up. An error box that is open meanwhile can still be answered.
TEST_F(GuiSession, CloseDuringARunWaitsForTheJob) {
  ASSERT_NO_FATAL_FAILURE(StartModule(/*realtime=*/false));
  const Bytes image = RandomBytes(64 * 1024, 13);
  ASSERT_NO_FATAL_FAILURE(OpenDialog(WriteImage(image)));
  PressStart();
  ASSERT_TRUE(WaitFor([this] { return dialog_->Logic().m_JobValues.JobState == job::kJobProgramming; }, 30s));
  QTest::mouseClick(dialog_->Control(kIdClose), Qt::LeftButton);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
  EXPECT_EQ(dialog_->Logic().m_pJob, nullptr);
  EXPECT_EQ(dialog_->Logic().m_JobValues.JobState, job::kJobVerified) << "the job ran to its end";
  EXPECT_TRUE(operator_.Boxes().empty()) << "no verdict after Close";
  EXPECT_EQ(Flash(static_cast<uint32_t>(image.size())), image);
}

TEST_F(GuiSession, CloseWhileTheJobsErrorBoxIsOpen) {
  ASSERT_NO_FATAL_FAILURE(StartModule(/*realtime=*/false));
  FillFlash();
  module_->Call([&] { module_->flash()->FailEraseAt(0); });
  ASSERT_NO_FATAL_FAILURE(OpenDialog(WriteImage(RandomBytes(1000, 17))));
  operator_.AnswerBoxes(false);
  PressStart();
  ASSERT_TRUE(WaitFor([&] { return operator_.OpenBoxes() == 1; }, 30s));
  operator_.AnswerBoxes(true, 300ms);
  QTest::mouseClick(dialog_->Control(kIdClose), Qt::LeftButton);  // answered while Close waits
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(operator_.BoxTexts(), QStringList({"Error: Erase sector error"}));
  EXPECT_EQ(dialog_->Logic().m_JobValues.JobState, job::kJobFlashFailed);
  EXPECT_TRUE(engine::PortIsOpen()) << "Close leaves the clean-up to the end of the process";
}

}  // namespace
}  // namespace app::qt
