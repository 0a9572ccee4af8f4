// The flash job end to end: CMyThread on its thread, the engine over a real
// pseudo-terminal, the real device images on the simulated module. Message boxes are
// recorded instead of shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <ostream>
#include <string>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "device_images.h"
#include "engine/engine.h"
#include "engine/message_box.h"
#include "engine/session.h"
#include "engine/status_text.h"
#include "flash_bank.h"
#include "flash_job.h"
#include "image_source.h"
#include "job_events.h"
#include "sim/module.h"
#include "test_bytes.h"

namespace job {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

using test_support::CompressibleBytes;
using test_support::RandomBytes;

// Host frames of a session on chip 0x23 (no RF clock), counted from the initial load:
// initial load, chip id, chip mode, speed change, the burner's blocks, start, open
// flash, write buffer size, blank check. The next frame is this plus one.
uint32_t FramesThroughBlankCheck() {
  const uint32_t blocks = (kBurnerImage_length + engine::kBurnerBlockSize - 1) / engine::kBurnerBlockSize;
  return 4 + blocks + 4;
}

struct Module {
  const char* part = "AM29LV400BB";
  unsigned busWidth = 16;
  uint8_t chipId = 0x22;
};

class FlashJobTest : public testing::Test {
 protected:
  void SetUp() override {
    // The job shows no box itself: its failure's box comes in its last event. Anything
    // shown through the message-box service is recorded to tell.
    engine::SetMessageBoxHandler([this](const engine::MessageBoxRequest& box) {
      std::lock_guard lock(boxesMutex_);
      serviceBoxes_.push_back(std::string(box.caption) + ": " + std::string(box.text));
    });
    char pattern[] = "/tmp/marovale-job-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    engine_.CloseAll();
    engine::SetMessageBoxHandler({});
    module_.reset();
    fs::remove_all(dir_);
  }

  void StartModule(const Module& m) {
    sim::ModuleOptions options;
    options.chip.chip_id = m.chipId;
    options.chip.bus_width = m.busWidth;
    options.flash_part = m.part;
    std::string error;
    module_ = sim::Module::Create(options, error);
    ASSERT_TRUE(module_) << error;
    module_->Start();
  }

  std::string WriteImage(const Bytes& image) {
    const std::string path = (dir_ / "image.bin").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    return path;
  }

  Bytes Flash(uint32_t offset, uint32_t length) {
    Bytes bytes;
    module_->Call([&] { bytes = module_->flash()->Contents(offset, length); });
    return bytes;
  }

  // Runs one job on the image to its end, calling watch every millisecond while it
  // runs; returns the final state. A failed run is cleaned up as a front end does.
  // configure sets the job up before it starts; onEvent_ sees each of its events.
  int32_t RunJob(const std::string& path, const std::function<void()>& watch = {},
                 const std::function<void()>& beforeStart = {},
                 const std::function<void(CMyThread&)>& configure = {}) {
    {
      std::lock_guard lock(boxesMutex_);
      boxes_.clear();
    }
    identification_.clear();
    state_ = 0;
    remaining_ = 0;
    CMyThread run(engine_);
    if (!run.SetImagePath(path.c_str())) return -1;
    run.SetPortPath(module_->PortPath());
    if (beforeStart) beforeStart();
    if (configure) configure(run);
    FinishedEvent finished;
    run.SetEventHandler([&](const JobEvent& event) {
      if (const auto* found = std::get_if<FlashFoundEvent>(&event)) identification_ = IdentificationText(*found);
      if (const auto* programming = std::get_if<ProgrammingEvent>(&event)) {
        remaining_ = programming->total - programming->confirmed;
      }
      if (const auto* e = std::get_if<FinishedEvent>(&event)) {
        finished = *e;
        std::lock_guard lock(boxesMutex_);
        if (e->box) boxes_.push_back(e->box->caption + ": " + e->box->text);
      }
      if (onEvent_) onEvent_(run, event);
      state_ = run.State();
    });
    if (!run.Start()) return -2;
    while (!(IsFinalJobState(run.State()) && !run.IsRunning())) {
      if (watch) watch();
      std::this_thread::sleep_for(1ms);
    }
    run.Stop();
    bytesProgrammed_ = run.BytesProgrammed;
    wroteInBlocks_ = finished.wroteInBlocks;
    blockStreamBytes_ = finished.streamBytes;
    blockResends_ = finished.resends;
    crcMatched_ = run.CrcMatched;
    const int32_t state = run.State();
    // The front ends' check of a verified run against the file.
    imageChange_ = state == kJobVerified ? ImageChange(path.c_str(), run.ImageSize, run.ImageBytes(), run.BytesProgrammed)
                                        : std::nullopt;
    if (state < kJobVerified) run.CleanUpAfterFailure();
    return state;
  }

  // The boxes of the runs' failures, as "caption: text".
  std::vector<std::string> Boxes() {
    std::lock_guard lock(boxesMutex_);
    return boxes_;
  }
  // Boxes shown through the message-box service: none ever.
  std::vector<std::string> ServiceBoxes() {
    std::lock_guard lock(boxesMutex_);
    return serviceBoxes_;
  }


 public:
  // The running job's state as of its latest event, and the image bytes not confirmed.
  int32_t State() const { return state_; }
  uint32_t Remaining() const { return remaining_; }

 protected:

  bool EraseTraced() {
    const auto events = module_->trace().Snapshot();
    return std::any_of(events.begin(), events.end(),
                       [](const sim::TraceEvent& e) { return e.kind == sim::TraceKind::FlashErase; });
  }

  std::unique_ptr<sim::Module> module_;
  engine::Engine engine_;
  fs::path dir_;
  std::mutex boxesMutex_;
  std::vector<std::string> boxes_;
  std::vector<std::string> serviceBoxes_;
  std::function<void(CMyThread&, const JobEvent&)> onEvent_;
  std::atomic<int32_t> state_{0};
  std::atomic<uint32_t> remaining_{0};
  uint32_t bytesProgrammed_ = 0;
  bool wroteInBlocks_ = false;
  uint64_t blockStreamBytes_ = 0;
  uint32_t blockResends_ = 0;
  int32_t crcMatched_ = 0;
  std::string identification_;
  std::optional<std::string> imageChange_;
};

// Successful runs: one and two chips, blank and written flash, images of every shape
// of the last block.
struct SuccessCase {
  const char* name;
  Module module;
  uint32_t imageSize;
  bool written;  // the flash holds old contents: everything up to its end is erased
  const char* identification;
};
void PrintTo(const SuccessCase& c, std::ostream* out) { *out << c.name; }

class JobSucceeds : public FlashJobTest, public testing::WithParamInterface<SuccessCase> {};

TEST_P(JobSucceeds, LeavesTheImageInTheFlashAndTheRestErased) {
  const SuccessCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartModule(c.module));
  const uint32_t total = module_->flash()->WindowSize();
  if (c.written) module_->Call([&] { module_->flash()->SetContents(0, RandomBytes(total, 3)); });
  const Bytes image = RandomBytes(c.imageSize, 5);

  EXPECT_EQ(RunJob(WriteImage(image)), kJobVerified) << testing::PrintToString(Boxes());
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(bytesProgrammed_, c.imageSize);
  EXPECT_EQ(crcMatched_, 1);
  EXPECT_FALSE(imageChange_) << *imageChange_;
  EXPECT_EQ(identification_, c.identification);
  EXPECT_EQ(EraseTraced(), c.written);
  const Bytes flash = Flash(0, total);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + c.imageSize, flash.end(), [](uint8_t b) { return b == 0xFF; }))
      << "erased up to the end of the flash";
  EXPECT_EQ(module_->Mode(), sim::ModuleMode::Nmea) << "the session was ended";
  EXPECT_FALSE(engine_.IsPortOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, JobSucceeds,
    testing::Values(SuccessCase{"one_byte_blank", {}, 1, false, "One AMD AM29LV400BB chip found"},
                    SuccessCase{"one_block_written", {}, 4096, true, "One AMD AM29LV400BB chip found"},
                    SuccessCase{"block_and_a_byte_intel", {"28F800C3B"}, 4097, true, "One INTEL 28F800C3B chip found"},
                    SuccessCase{"two_chips_large_written",
                                {"AM29LV800BB", 32},
                                256 * 1024 + 3,
                                true,
                                "Two AMD AM29LV800BB chips found"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every failure of the job: its message, its final state, and a second run on the same
// module that succeeds once the fault is gone.
struct FailureCase {
  const char* name;
  Module module;
  uint32_t imageSize;
  bool written;
  std::function<void(FlashJobTest&, sim::Module&, const std::string& image)> inject;
  std::function<void(sim::Module&)> clear;
  std::function<void(FlashJobTest&, sim::Module&, const std::string& image)> whileRunning;
  bool removeImageAtStart;  // accepted by the probe, gone when the job opens it
  const char* box;
  int32_t state;
  const char* imageInstead = nullptr;  // a file of the system's to write instead of the image
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class JobFails : public FlashJobTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(JobFails, ReportsItAndARerunSucceeds) {
  const FailureCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartModule(c.module));
  const uint32_t total = module_->flash()->WindowSize();
  if (c.written) module_->Call([&] { module_->flash()->SetContents(0, RandomBytes(total, 3)); });
  const Bytes image = RandomBytes(c.imageSize, 9);
  if (c.imageInstead != nullptr && !fs::exists(c.imageInstead)) GTEST_SKIP() << c.imageInstead << " is not there";
  const std::string path = c.imageInstead != nullptr ? std::string(c.imageInstead) : WriteImage(image);
  if (c.inject) c.inject(*this, *module_, path);

  std::function<void()> watch;
  if (c.whileRunning) watch = [&] { c.whileRunning(*this, *module_, path); };
  std::function<void()> beforeStart;
  if (c.removeImageAtStart) beforeStart = [&] { fs::remove(path); };
  EXPECT_EQ(RunJob(path, watch, beforeStart), c.state);
  const std::vector<std::string> boxes = Boxes();
  if (c.box[0] == '\0') {
    EXPECT_TRUE(boxes.empty()) << testing::PrintToString(boxes);
  } else {
    EXPECT_EQ(boxes, std::vector<std::string>{c.box});
  }
  EXPECT_FALSE(engine_.IsPortOpen()) << "the clean-up gave the port back";
  EXPECT_TRUE(ServiceBoxes().empty()) << testing::PrintToString(ServiceBoxes());

  // The module is back in its firmware (the burner still answered the end of the
  // session); without the fault the next run succeeds.
  if (c.clear) c.clear(*module_);
  ASSERT_TRUE(module_->WaitForMode(sim::ModuleMode::Nmea, 3s));
  const Bytes good = RandomBytes(std::min<uint32_t>(c.imageSize, 8192), 10);
  EXPECT_EQ(RunJob(WriteImage(good)), kJobVerified) << testing::PrintToString(Boxes());
  const Bytes flash = Flash(0, static_cast<uint32_t>(good.size()));
  EXPECT_EQ(flash, good);
}

const Module kChip23{"AM29LV400BB", 16, 0x23};

INSTANTIATE_TEST_SUITE_P(
    Rows, JobFails,
    testing::Values(
        FailureCase{"image_gone", {}, 100, false,
                    {}, {}, {}, true, "MarovaleFlash: Failed to open image source", kJobOpenFailed},
        FailureCase{"unknown_flash", {}, 100, false,
                    [](FlashJobTest&, sim::Module& m, const std::string&) {
                      m.Call([&] { m.flash()->ReportIds(0, 0x0001, 0x1234); });
                    },
                    [](sim::Module& m) { m.Call([&] { m.flash()->ClearFaults(); }); }, {}, false,
                    "Error: Unknown flash type", kJobOpenFailed},
        FailureCase{"image_beyond_the_flash", {}, 0x80001, false, {}, {}, {}, false,
                    "Error: the image (524289 bytes) is larger than the flash (524288 bytes)", kJobOpenFailed},
        // No flash holds it: refused before the session opens.
        FailureCase{"image_beyond_any_flash", {}, kLargestFlashBytes + 1, false, {}, {}, {}, false,
                    "Error: the image (4194305 bytes) is larger than any flash (at most 4194304 bytes)",
                    kJobOpenFailed},
        FailureCase{"sector_lookup_refused", kChip23, 100, true,
                    [](FlashJobTest&, sim::Module& m, const std::string&) {
                      m.CorruptFrame(sim::Direction::FromHost, FramesThroughBlankCheck() + 2);
                    },
                    [](sim::Module& m) { m.CorruptFrame(sim::Direction::FromHost, 0); }, {}, false,
                    "Error: Communication error", kJobFlashFailed},
        FailureCase{"erase_fails", {}, 100, true,
                    [](FlashJobTest&, sim::Module& m, const std::string&) {
                      m.Call([&] { m.flash()->FailEraseAt(0x20000); });
                    },
                    [](sim::Module& m) { m.Call([&] { m.flash()->ClearFaults(); }); }, {}, false,
                    "Error: Erase sector error", kJobFlashFailed},
        // A sysfs attribute measures 4096 bytes and holds a few: the reading before the
        // session opens fails.
        FailureCase{"image_unreadable", {}, 100, false, {}, {}, {}, false, "Error: Error reading image data",
                    kJobFlashFailed, "/sys/devices/system/cpu/online"},
        FailureCase{"write_fails", {}, 6000, false,
                    [](FlashJobTest&, sim::Module& m, const std::string&) {
                      m.Call([&] { m.flash()->FailProgramAt(0x1100); });
                    },
                    [](sim::Module& m) { m.Call([&] { m.flash()->ClearFaults(); }); }, {}, false,
                    "Error: Flash write error", kJobFlashFailed},
        FailureCase{"crc_command_refused", kChip23, 100, false,
                    [](FlashJobTest&, sim::Module& m, const std::string&) {
                      m.CorruptFrame(sim::Direction::FromHost, FramesThroughBlankCheck() + 2);  // one write, then CRC
                    },
                    [](sim::Module& m) { m.CorruptFrame(sim::Direction::FromHost, 0); }, {}, false,
                    "Error: Communication error", kJobCrcFailed},
        FailureCase{"crc_differs", {}, 64 * 1024, false, {}, {},
                    // A byte of the first block changes once it has been written and
                    // verified: only the final CRC can see it.
                    [](FlashJobTest& t, sim::Module& m, const std::string&) {
                      static const uint8_t kImageByte = RandomBytes(64 * 1024, 9)[0x10];
                      if (t.State() == kJobProgramming && t.Remaining() > 0 && t.Remaining() < 60 * 1024) {
                        m.Call([&] { m.flash()->SetContents(0x10, Bytes{static_cast<uint8_t>(~kImageByte)}); });
                      }
                    },
                    false,                     "", kJobCrcMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

// An image file that changes while the run writes it: the run writes and verifies the
// bytes that it read before the session opened, and the check at the end tells the
// front ends that the file is not what was written (the command line's exit 6).
struct ChangeCase {
  const char* name;
  JobOptions options;
  int32_t when;  // the job state in which the file changes
  std::function<void(const std::string& path)> change;
  const char* says;
};
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ImageChangesDuringTheRun : public FlashJobTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ImageChangesDuringTheRun, TheFlashHoldsTheBytesReadAtTheStart) {
  const ChangeCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartModule({}));
  module_->Call([&] {
    module_->flash()->SetContents(0, RandomBytes(module_->flash()->WindowSize(), 3));
    module_->flash()->SetEraseTime(150'000'000);
  });
  const Bytes image = RandomBytes(64 * 1024, 12);
  const std::string path = WriteImage(image);
  bool changed = false;
  const auto watch = [&] {
    if (!changed && State() == c.when) {
      c.change(path);
      changed = true;
    }
  };
  EXPECT_EQ(RunJob(path, watch, {}, [&](CMyThread& run) { run.SetOptions(c.options); }), kJobVerified)
      << testing::PrintToString(Boxes());
  EXPECT_TRUE(changed);
  EXPECT_EQ(Flash(0, static_cast<uint32_t>(image.size())), image);
  ASSERT_TRUE(imageChange_) << "the change went unnoticed";
  EXPECT_NE(imageChange_->find(c.says), std::string::npos) << *imageChange_;
}

// Other bytes of the same size, and the file's time set back to what it was.
void RewriteInPlace(const std::string& path) {
  const auto time = fs::last_write_time(path);
  const Bytes other = RandomBytes(64 * 1024, 13);
  std::fstream(path, std::ios::binary | std::ios::in | std::ios::out)
      .write(reinterpret_cast<const char*>(other.data()), other.size());
  fs::last_write_time(path, time);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ImageChangesDuringTheRun,
    testing::Values(ChangeCase{"rewritten_in_place_while_programming_in_pieces", {}, kJobProgramming, RewriteInPlace,
                               "its bytes now differ from the 65536 bytes written"},
                    ChangeCase{"shrunk_while_erasing", {}, kJobErasing,
                               [](const std::string& path) { fs::resize_file(path, 10); },
                               "65536 bytes when accepted, 10 now"},
                    ChangeCase{"rewritten_in_place_while_programming_in_blocks", {.blockWrites = BlockWrites::kPlain},
                               kJobProgramming, RewriteInPlace, "its bytes now differ from the 65536 bytes written"}),
    [](const auto& info) { return std::string(info.param.name); });

// The events of whole runs: their order, their figures, and the values that the dialog
// reads, fed at each event from the same place.
enum EventKind { kSession, kFound, kComparing, kErasing, kProgramming, kVerifying, kFinished };

struct SeenEvent {
  JobEvent event;
  int32_t jobState;  // the job's state as the event was handed over
};

// The kinds of a run in order, each run of equal kinds counted once.
std::vector<int> KindsOf(const std::vector<SeenEvent>& seen) {
  std::vector<int> kinds;
  for (const SeenEvent& s : seen) {
    const int kind = static_cast<int>(s.event.index());
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
  }
  return kinds;
}

// The order and figures that job_events.h promises, and the job's state beside them.
void ExpectTheDocumentedOrder(const std::vector<SeenEvent>& seen) {
  const std::vector<int> kinds = KindsOf(seen);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), kFinished);
  EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end())) << testing::PrintToString(kinds);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const SeenEvent& s) { return std::holds_alternative<FinishedEvent>(s.event); }),
            1);
  // A run that goes on after the session opened has found its flash next.
  if (kinds.size() > 2) {
    EXPECT_EQ(kinds[1], kFound) << testing::PrintToString(kinds);
  }
  if (std::find(kinds.begin(), kinds.end(), kProgramming) != kinds.end()) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kErasing), kinds.end()) << "erasing comes before programming";
  }

  const ComparingEvent* comparing = nullptr;
  const ErasingEvent* erasing = nullptr;
  const ProgrammingEvent* programming = nullptr;
  // The job's state as each kind of event leaves it (the finished one: its outcome).
  constexpr int32_t kStateAfter[] = {kJobFlashOpening, kJobFlashOpening, kJobComparing, kJobErasing,
                                     kJobProgramming,  kJobProgramming,  -1};
  for (const SeenEvent& s : seen) {
    if (kStateAfter[s.event.index()] >= 0) {
      EXPECT_EQ(s.jobState, kStateAfter[s.event.index()]) << "after an event of kind " << s.event.index();
    }
    if (const auto* e = std::get_if<ComparingEvent>(&s.event)) {
      EXPECT_EQ(e->compared, comparing ? comparing->compared + 1 : 0);
      EXPECT_LE(e->identical, e->compared);
      if (comparing) {
        EXPECT_EQ(e->sectors, comparing->sectors);
        EXPECT_GE(e->identical, comparing->identical);
      }
      comparing = e;
    } else if (const auto* e = std::get_if<ErasingEvent>(&s.event)) {
      EXPECT_TRUE(erasing ? e->sector > erasing->sector : e->sector == 0) << "sector 0 begins, then rising numbers";
      EXPECT_EQ(e->sectors, erasing ? erasing->sectors : e->sectors);
      EXPECT_LE(e->sector, e->sectors);
      erasing = e;
    } else if (const auto* e = std::get_if<ProgrammingEvent>(&s.event)) {
      if (programming) {
        EXPECT_GT(e->confirmed, programming->confirmed);
        EXPECT_EQ(e->total, programming->total);
      }
      EXPECT_LE(e->confirmed, e->total);
      programming = e;
    } else if (const auto* e = std::get_if<VerifyingEvent>(&s.event)) {
      ASSERT_NE(programming, nullptr);
      EXPECT_EQ(programming->confirmed, programming->total) << "verifying follows the whole image";
      EXPECT_EQ(e->length, programming->total);
    } else if (const auto* e = std::get_if<FinishedEvent>(&s.event)) {
      EXPECT_EQ(s.jobState, e->outcome);
    }
  }
}

struct EventCase {
  const char* name;
  Module module;
  uint32_t imageSize;
  JobOptions options;
  // Prepares the flash for the image.
  std::function<void(sim::Module&, const Bytes& image)> prepare;
  // Cancels the run once programming has confirmed this many bytes (0: never).
  uint32_t cancelAt;
  std::vector<int> kinds;
  uint32_t firstConfirmed;  // of the first programming event
  FinishedEvent finished;
  // Runs in blocks: the image compresses well (as firmware does); the frames that the
  // burner refuses and gets again.
  bool compressible = false;
  uint32_t resends = 0;
};
void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

class JobEvents : public FlashJobTest, public testing::WithParamInterface<EventCase> {};

TEST_P(JobEvents, ComeInTheDocumentedOrderAndEndAsTheRunDid) {
  const EventCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartModule(c.module));
  const Bytes image = c.compressible ? CompressibleBytes(c.imageSize, 21) : RandomBytes(c.imageSize, 21);
  if (c.prepare) c.prepare(*module_, image);

  std::mutex seenMutex;
  std::vector<SeenEvent> seen;
  std::vector<std::string> jobBoxes;
  onEvent_ = [&](CMyThread& run, const JobEvent& event) {
    std::lock_guard lock(seenMutex);
    seen.push_back({event, run.State()});
    if (const auto* finished = std::get_if<FinishedEvent>(&event); finished && finished->box) {
      jobBoxes.push_back(finished->box->caption);
    }
    const auto* programming = std::get_if<ProgrammingEvent>(&event);
    if (c.cancelAt != 0 && programming && programming->confirmed >= c.cancelAt) run.RequestCancel();
  };
  const int32_t state = RunJob(WriteImage(image), {}, {}, [&](CMyThread& run) {
    run.SetOptions(c.options);
  });
  std::lock_guard lock(seenMutex);
  ASSERT_NO_FATAL_FAILURE(ExpectTheDocumentedOrder(seen));
  EXPECT_EQ(KindsOf(seen), c.kinds);

  const auto* session = std::get_if<SessionOpenedEvent>(&seen.front().event);
  ASSERT_NE(session, nullptr);
  // The loader names chips 0x23 and 0x30, and reports the others as 0.
  EXPECT_EQ(session->chipId, c.module.chipId == 0x23 ? 0x23u : 0u);
  EXPECT_EQ(session->lineSpeed, kFinalSpeed);
  const auto* found = std::get_if<FlashFoundEvent>(&seen[1].event);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(IdentificationText(*found), identification_) << "the dialog's text is the event's";
  const auto firstProgramming = std::find_if(seen.begin(), seen.end(), [](const SeenEvent& s) {
    return std::holds_alternative<ProgrammingEvent>(s.event);
  });
  if (firstProgramming != seen.end()) {
    EXPECT_EQ(std::get<ProgrammingEvent>(firstProgramming->event).confirmed, c.firstConfirmed);
    EXPECT_EQ(std::get<ProgrammingEvent>(firstProgramming->event).total, c.imageSize);
  }

  const FinishedEvent& finished = std::get<FinishedEvent>(seen.back().event);
  EXPECT_EQ(state, finished.outcome);
  EXPECT_EQ(finished.outcome, c.finished.outcome);
  EXPECT_EQ(finished.status, c.finished.status);
  EXPECT_EQ(finished.phase, c.finished.phase);
  EXPECT_EQ(finished.offset, c.finished.offset);
  EXPECT_EQ(finished.cancelled, c.finished.cancelled);
  // A failure comes with one error box, in its last event, for the front end to show.
  const bool failed = finished.outcome < kJobVerified && !finished.cancelled;
  EXPECT_EQ(jobBoxes, failed ? std::vector<std::string>{"Error"} : std::vector<std::string>{});
  EXPECT_TRUE(ServiceBoxes().empty()) << testing::PrintToString(ServiceBoxes());
  if (finished.outcome == kJobVerified) {
    EXPECT_EQ(Flash(0, c.imageSize), image);
    EXPECT_EQ(bytesProgrammed_, c.imageSize);
  }

  // The burner offers block writes: a run that asks for them writes in blocks, plain
  // ones as the image's bytes, compressed ones in a fraction of them.
  EXPECT_EQ(wroteInBlocks_, c.options.blockWrites != BlockWrites::kOff);
  EXPECT_EQ(blockResends_, c.resends);
  const uint32_t written = c.imageSize - c.firstConfirmed;
  if (finished.outcome == kJobVerified && c.options.blockWrites == BlockWrites::kPlain) {
    EXPECT_EQ(blockStreamBytes_, written);
  }
  if (finished.outcome == kJobVerified && c.options.blockWrites == BlockWrites::kCompressed) {
    EXPECT_LT(blockStreamBytes_, written / 2);
  }
}

JobOptions SkipIdentical(BlockWrites blocks = BlockWrites::kOff) {
  JobOptions options;
  options.skipIdentical = true;
  options.blockWrites = blocks;
  return options;
}

JobOptions Blocks(BlockWrites blocks) {
  JobOptions options;
  options.blockWrites = blocks;
  return options;
}

// The flash holds the image but for one byte in its second sector (0x4000 to 0x5FFF).
void ImageButOneByte(sim::Module& m, const Bytes& image) {
  Bytes old = image;
  old[0x4005] ^= 0x5A;
  m.Call([&] { m.flash()->SetContents(0, old); });
}

void WrittenFlash(sim::Module& m, const Bytes&) {
  m.Call([&] { m.flash()->SetContents(0, RandomBytes(m.flash()->WindowSize(), 3)); });
}

INSTANTIATE_TEST_SUITE_P(
    Runs, JobEvents,
    testing::Values(
        EventCase{"plain_on_written_flash", {}, 9000, {}, WrittenFlash, 0,
                  {kSession, kFound, kErasing, kProgramming, kVerifying, kFinished}, 0,
                  {kJobVerified, 0, JobPhase::kVerifying, 9000, false}},
        // 40 KiB cover sectors 0 to 3; only sector 1 differs and is erased and written.
        EventCase{"skip_identical", {}, 40 * 1024, SkipIdentical(), ImageButOneByte, 0,
                  {kSession, kFound, kComparing, kErasing, kProgramming, kVerifying, kFinished}, 32 * 1024,
                  {kJobVerified, 0, JobPhase::kVerifying, 40 * 1024, false}},
        // Sector 5 of the AM29LV400BB starts at 0x20000.
        EventCase{"erase_fails",
                  {},
                  100,
                  {},
                  [](sim::Module& m, const Bytes& image) {
                    WrittenFlash(m, image);
                    m.Call([&] { m.flash()->FailEraseAt(0x20000); });
                  },
                  0,
                  {kSession, kFound, kErasing, kFinished},
                  0,
                  {kJobFlashFailed, engine::kStatusEraseSectorError, JobPhase::kErasing, 0x20000, false}},
        EventCase{"image_beyond_the_flash", {}, 0x80001, {}, {}, 0, {kSession, kFound, kFinished}, 0,
                  {kJobOpenFailed, 0, JobPhase::kChecking, 0, false}},
        EventCase{"cancelled_while_programming", kChip23, 64 * 1024, {}, {}, 8192,
                  {kSession, kFound, kErasing, kProgramming, kFinished}, 0,
                  {kJobFlashFailed, 0, JobPhase::kProgramming, 8192, true}},
        // Seven blocks of 16 KiB, the last one short of a few bytes.
        EventCase{"compressed_blocks_on_written_flash", {}, 7 * 16 * 1024 - 5, Blocks(BlockWrites::kCompressed),
                  WrittenFlash, 0, {kSession, kFound, kErasing, kProgramming, kVerifying, kFinished}, 0,
                  {kJobVerified, 0, JobPhase::kVerifying, 7 * 16 * 1024 - 5, false}, true},
        // Only sector 1 (8 KiB) differs: one plain block.
        EventCase{"plain_blocks_skipping_identical", {}, 40 * 1024, SkipIdentical(BlockWrites::kPlain),
                  ImageButOneByte, 0, {kSession, kFound, kComparing, kErasing, kProgramming, kVerifying, kFinished},
                  32 * 1024, {kJobVerified, 0, JobPhase::kVerifying, 40 * 1024, false}},
        // The first block's frame reaches the burner garbled, and goes again: after the
        // session's frames come the features and the blank check.
        EventCase{"compressed_block_resent",
                  kChip23,
                  64 * 1024,
                  Blocks(BlockWrites::kCompressed),
                  [](sim::Module& m, const Bytes&) { m.CorruptFrame(sim::Direction::FromHost, FramesThroughBlankCheck() + 2); },
                  0,
                  {kSession, kFound, kErasing, kProgramming, kVerifying, kFinished},
                  0,
                  {kJobVerified, 0, JobPhase::kVerifying, 64 * 1024, false},
                  true,
                  1},
        // The third block is answered with the failure in the second one's programming.
        EventCase{"block_programming_fails",
                  {},
                  64 * 1024,
                  Blocks(BlockWrites::kCompressed),
                  [](sim::Module& m, const Bytes&) { m.Call([&] { m.flash()->FailProgramAt(0x5100); }); },
                  0,
                  {kSession, kFound, kErasing, kProgramming, kFinished},
                  0,
                  {kJobFlashFailed, engine::kStatusFlashWriteError, JobPhase::kProgramming, 0x5100, false},
                  true},
        // Asked to stop once the first block is confirmed (the second one taken): the
        // second one is finished, and the run stops before the third.
        EventCase{"cancelled_between_blocks", kChip23, 64 * 1024, Blocks(BlockWrites::kCompressed), {}, 16 * 1024,
                  {kSession, kFound, kErasing, kProgramming, kFinished}, 0,
                  {kJobFlashFailed, 0, JobPhase::kProgramming, 32 * 1024, true}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Three jobs on three engines at once, each on a module of its own: each job's events,
// state and outcome are its own (nothing of a run is shared between jobs).
TEST(JobsAtOnce, EachHasItsOwnEventsAndOutcome) {
  struct Unit {
    const char* part;
    unsigned busWidth;
    uint32_t imageSize;
    bool failErase;  // the flash is written, and its first sector does not erase
    std::unique_ptr<sim::Module> module = nullptr;
    engine::Engine engine{};
    std::unique_ptr<CMyThread> run = nullptr;
    std::vector<JobEvent> events = {};
    std::string path = {};
  };
  Unit units[3] = {{"AM29LV400BB", 16, 20000, false}, {"AM29LV800BB", 32, 70000, false}, {"28F800C3B", 16, 9000, true}};
  char pattern[] = "/tmp/marovale-jobs-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  for (int i = 0; i < 3; ++i) {
    Unit& u = units[i];
    sim::ModuleOptions options;
    options.flash_part = u.part;
    options.chip.bus_width = u.busWidth;
    std::string error;
    u.module = sim::Module::Create(options, error);
    ASSERT_TRUE(u.module) << error;
    u.module->Start();
    if (u.failErase) {
      u.module->Call([&] {
        u.module->flash()->SetContents(0, RandomBytes(u.module->flash()->WindowSize(), 3));
        u.module->flash()->FailEraseAt(0);
      });
    }
    u.path = (dir / ("image" + std::to_string(i) + ".bin")).string();
    const Bytes image = RandomBytes(u.imageSize, 30 + i);
    std::ofstream(u.path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    u.run = std::make_unique<CMyThread>(u.engine);
    ASSERT_TRUE(u.run->SetImagePath(u.path.c_str()));
    u.run->SetPortPath(u.module->PortPath());
    u.run->SetEventHandler([&u](const JobEvent& event) { u.events.push_back(event); });
  }
  for (Unit& u : units) ASSERT_TRUE(u.run->Start());
  for (Unit& u : units) {
    const auto start = std::chrono::steady_clock::now();
    while (u.run->IsRunning() && std::chrono::steady_clock::now() - start < 120s) {
    }
    u.run->Stop();
  }
  const char* found[3] = {"One AMD AM29LV400BB chip found", "Two AMD AM29LV800BB chips found",
                          "One INTEL 28F800C3B chip found"};
  for (int i = 0; i < 3; ++i) {
    Unit& u = units[i];
    SCOPED_TRACE(u.part);
    ASSERT_GE(u.events.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<FlashFoundEvent>(u.events[1]));
    EXPECT_EQ(IdentificationText(std::get<FlashFoundEvent>(u.events[1])), found[i]);
    const auto* programming = std::get_if<ProgrammingEvent>(&u.events[u.events.size() - 3]);
    const auto& finished = std::get<FinishedEvent>(u.events.back());
    if (u.failErase) {
      EXPECT_EQ(finished.outcome, kJobFlashFailed);
      EXPECT_EQ(finished.status, engine::kStatusEraseSectorError);
      ASSERT_TRUE(finished.box);
      EXPECT_EQ(finished.box->caption + ": " + finished.box->text, "Error: Erase sector error");
      u.run->CleanUpAfterFailure();
    } else {
      EXPECT_EQ(finished.outcome, kJobVerified);
      EXPECT_FALSE(finished.box);
      ASSERT_NE(programming, nullptr);
      EXPECT_EQ(programming->total, u.imageSize) << "its own image's length";
      Bytes flash;
      u.module->Call([&] { flash = u.module->flash()->Contents(0, u.imageSize); });
      EXPECT_EQ(flash, RandomBytes(u.imageSize, 30 + i));
    }
    EXPECT_EQ(u.run->State(), finished.outcome);
    // The thread's exit code is the run's status.
    EXPECT_EQ(u.run->ExitCode(), static_cast<uint32_t>(u.failErase ? engine::kStatusEraseSectorError : engine::kStatusOk));
    EXPECT_TRUE(u.module->WaitForMode(sim::ModuleMode::Nmea, 3s));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace job

