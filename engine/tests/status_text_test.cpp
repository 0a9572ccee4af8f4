/*
 * Checks the operator's texts for status codes and the message boxes that show them. The first
 * tests compare StatusText with a fixed table, then loop over the burner's and the engine's codes
 * to prove that texts and code ranges do not collide. The box tests install a recorder as the
 * message box handler and look at what reaches it; the console test runs without one and reads
 * standard error instead.
 */
#include "status_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "message_box.h"

namespace engine {
namespace {

// The numbers without a text of their own (14, 15, 22) and those just outside the two blocks (25
// and 99, 111, -1) must fall back to "Unknown error". Changing a text in the engine means changing
// it here too.
TEST(StatusText, EveryCodeHasItsText) {
  const struct {
    int code;
    const char* text;
  } kCases[] = {
      {0, "OK"},
      {1, "Flash already opened"},
      {2, "Bad chip select"},
      {3, "Erase sector error"},
      {4, "Flash write error"},
      {5, "Flash not found"},
      {6, "Flash not opened"},
      {7, "Unknown flash type"},
      {8, "Invalid offset"},
      {9, "Invalid erase size"},
      {10, "Bus width is not 16 nor 32"},
      {11, "Can not reprogram flash"},
      {12, "Area is not blank"},
      {13, "Sector number is invalid"},
      {14, "Unknown error"},
      {15, "Unknown error"},
      {16, "This flavor of GSP2 chip is not supported"},
      {17, "Flash descriptor pointer is invalid"},
      {18, "Flash descriptor is invalid"},
      {19, "Specified flash not found"},
      {20, "Unsupported GSP3 configuration found"},
      {21, "Invalid parameter specified"},
      {22, "Unknown error"},
      {23, "Corrupt compressed block"},
      {24, "Block CRC mismatch"},
      {25, "Unknown error"},
      {99, "Unknown error"},
      {100, "Session already started"},
      {101, "Session not started"},
      {102, "Com Port open error"},
      {103, "Initial load error"},
      {104, "Communication error"},
      {105, "GRF3w clock frequency not supported in auto mode"},
      {106, "Failed to open image source"},
      {107, "Error reading image data"},
      {108, "The image is larger than the flash"},
      {109, "CRC mismatch"},
      {110, "Stopped on request"},
      {111, "Unknown error"},
      {-1, "Unknown error"},
      {-2147483647 - 1, "Unknown error"},
      // The whole code counts, not just its low bits.
      {static_cast<int>(0x80000000u | 104u), "Unknown error"},
  };
  for (const auto& c : kCases) EXPECT_STREQ(StatusText(c.code), c.text) << "code " << c.code;
}

// Two tests loop over this list, so a new engine code is checked for a clash of text or number
// only once it is added here.
constexpr int kEngineCodes[] = {kStatusSessionAlreadyStarted, kStatusSessionNotStarted, kStatusPortOpenError,
                                kStatusInitialLoadError,      kStatusCommunicationError, kStatusClockNotSupported,
                                kStatusImageOpenError,        kStatusImageReadError,     kStatusImageTooLarge,
                                kStatusCrcMismatch,           kStatusCancelled};

// The burner's codes that the operator sees as "Unknown error": a rejected write buffer
// size, rejected open options, and flash routines that do not fit.
constexpr int kBurnerCodesWithoutText[] = {kStatusBadWriteBufferSize, kStatusBadOpenOptions,
                                           kStatusRoutinesNotPlaced};

// Whatever the burner answers, the operator reads what failed: every code of the wire
// table but the few above has a text, and no two codes, the engine's included, share one.
TEST(StatusText, EveryBurnerCodeHasATextOfItsOwn) {
  // -1 is no status code, so its text serves as the fallback to compare with.
  const std::string unknown = StatusText(-1);
  std::set<std::string> texts;
  // The engine's texts go in first, so that a burner code with the same wording fails the insert
  // below.
  for (int code : kEngineCodes) texts.insert(StatusText(code));
  for (int code = kStatusOk; code < wire::kStatusEnd; ++code) {
    const std::string text = StatusText(code);
    // These codes must give exactly the fallback text. They skip the uniqueness check, since they
    // all share that one text and the second of them would fail it.
    if (std::ranges::count(kBurnerCodesWithoutText, code) != 0) {
      EXPECT_EQ(text, unknown) << "code " << code;
      continue;
    }
    EXPECT_NE(text, unknown) << "code " << code;
    // insert reports false in second when the text is already in the set, which means an earlier
    // code has it.
    EXPECT_TRUE(texts.insert(text).second) << "code " << code << " shares its text: " << text;
  }
}

// StatusText gets a bare number with no hint of its source, so an engine code below kStatusEnd
// would be ambiguous.
TEST(StatusText, EngineCodesLieOutsideTheBurnerTable) {
  for (int code : kEngineCodes) EXPECT_GE(code, wire::kStatusEnd) << "code " << code << " is also a burner code";
}

// Records the boxes shown while it is installed and puts the previous handler back.
class BoxRecorder {
 public:
  // The handler captures this, so the recorder must stay where it is until its destructor has put
  // the previous handler back. The vectors are declared before previous_ and so are constructed
  // before the handler is installed and can be called.
  BoxRecorder()
      : previous_(SetMessageBoxHandler([this](const MessageBoxRequest& box) {
          // Builds strings of its own, which stay valid after the request is gone.
          texts.emplace_back(box.text);
          captions.emplace_back(box.caption);
          icons.push_back(box.icon);
        })) {}
  ~BoxRecorder() { SetMessageBoxHandler(previous_); }

  std::vector<std::string> texts, captions;
  std::vector<BoxIcon> icons;

 private:
  MessageBoxHandler previous_;
};

// The box has the caption "Error" but the information icon, and the call returns 0.
TEST(ShowErrorBox, ShowsTheTextInAnErrorBox) {
  BoxRecorder boxes;
  EXPECT_EQ(ShowErrorBox(StatusText(kStatusClockNotSupported)), 0);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "GRF3w clock frequency not supported in auto mode");
  EXPECT_EQ(boxes.captions[0], "Error");
  EXPECT_EQ(boxes.icons[0], BoxIcon::kInformation);
}

// Of 200 characters the first 127 remain, that is 100 times a and 27 times b, which shows that the
// end is cut and not the start. A text of exactly 127 characters passes whole.
TEST(ShowErrorBox, CutsLongTextsToTheBoxBuffer) {
  BoxRecorder boxes;
  const std::string text = std::string(100, 'a') + std::string(100, 'b');
  EXPECT_EQ(ShowErrorBox(text.c_str()), 0);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], text.substr(0, 127));

  ShowErrorBox(std::string(127, 'c').c_str());
  EXPECT_EQ(boxes.texts[1], std::string(127, 'c'));
}

// No recorder is installed here, so the box goes to the console handler; this relies on earlier
// recorders having restored it. The line holds caption, colon and text, and nothing of the icon.
TEST(MessageBox, ConsoleHandlerWritesOneLineToStandardError) {
  testing::internal::CaptureStderr();
  ShowMessageBox({"Failed To Upload Flash..", "MarovaleFlash", BoxIcon::kInformation});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MarovaleFlash: Failed To Upload Flash..\n");
}

// The handler is installed on the test's thread and called on another, so it must apply to the
// whole process and not to one thread.
TEST(MessageBox, HandlerServesBoxesFromAnyThread) {
  BoxRecorder boxes;
  std::thread worker([] { ShowErrorBox("from the worker"); });
  // Joining before the checks ensures that the worker has finished writing to the recorder's
  // vectors, which have no lock.
  worker.join();
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "from the worker");
}

}  // namespace
}  // namespace engine
