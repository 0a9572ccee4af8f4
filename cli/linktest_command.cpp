// marovaleflash linktest: how well the line carries each speed of the burner's table
// that the module's chip makes: a speed try, then line tests of kLinkTestFrames frames
// of the largest pattern, each sent to the burner and compared when it comes back; a
// table of the results and the speed to use.
#include <cstdio>
#include <string>
#include <vector>

#include "block_writer.h"
#include "engine/line_speed.h"
#include "engine/session.h"
#include "engine/status_text.h"
#include "module_session.h"
#include "subcommands.h"

namespace cli {
namespace {

constexpr uint32_t kLinkTestFrames = 8;  // 8 KiB each way

// The line tests at the speed that the line runs at now: frames that did not come back
// whole (lost, garbled, refused) and bytes that came back other than they went. false
// when the burner could not be brought back in step after a frame lost.
struct LineCount {
  uint32_t framesWrong = 0;
  uint32_t bytesWrong = 0;
};
bool CountLineErrors(engine::Engine& engine, LineCount& count) {
  std::vector<uint8_t> pattern(wire::kLineTestMax);
  for (uint32_t frame = 0; frame < kLinkTestFrames; ++frame) {
    for (uint32_t i = 0; i < pattern.size(); ++i) pattern[i] = engine::LinePatternByte(frame * wire::kLineTestMax + i);
    uint32_t wrong = 0;
    const int status = engine.LineTest(pattern.data(), wire::kLineTestMax, wrong);
    if (status == engine::kStatusOk && wrong == 0) continue;
    ++count.framesWrong;
    count.bytesWrong += status == engine::kStatusOk ? wrong : wire::kLineTestMax;
    if (status == engine::kStatusCommunicationError && !engine.BackInStep()) return false;
  }
  return true;
}

std::string Row(uint32_t speed, const std::string& result) {
  char line[160];
  std::snprintf(line, sizeof line, "  %-8u  %s", speed, result.c_str());
  return line;
}

}  // namespace

void RunLinktest(const CommandLine& line, RunOutcome& outcome) {
  const CommonOptions& options = line.common;
  ModuleSession module;
  if (!module.Open(options, job::kFinalSpeed, outcome)) return;
  engine::Engine& engine = module.Engine();
  if ((job::AskBurnerFeatures(engine).bits & wire::kFeatureSpeedTry) == 0) {
    return Refuse(outcome, kExitOpenFailed, "the burner on " + options.port + " offers no line tests");
  }
  const uint8_t chip = engine.SessionChipId();
  char heading[160];
  std::snprintf(heading, sizeof heading,
                "Line test on %s, chip 0x%02X: a speed try, then %u KiB to the module and back at each speed",
                options.port.c_str(), chip, kLinkTestFrames * wire::kLineTestMax / 1024);
  OutLine(heading);
  OutLine("  speed     result");
  uint32_t recommended = 0;
  for (uint32_t speed : engine::kBurnerSpeeds) {
    if (!engine::SpeedWorksOnChip(speed, chip)) {
      char error[64];
      std::snprintf(error, sizeof error, "not tried: the chip's UART misses it by %+.1f %%",
                    engine::SpeedErrorPercent(speed, chip));
      OutLine(Row(speed, error));
      continue;
    }
    const engine::SpeedTryOutcome tried = engine.TrySpeed(speed);
    if (tried == engine::SpeedTryOutcome::kNotTried) {
      OutLine(Row(speed, "not tried: the port cannot be set to it"));
      continue;
    }
    if (tried == engine::SpeedTryOutcome::kLost) {
      OutLine(Row(speed, "the burner answers neither here nor at the speed before"));
      return Failure(outcome, kExitFlashFailed, engine::kStatusCommunicationError,
                     "the burner was lost in the try at " + std::to_string(speed) + " bit/s");
    }
    if (tried == engine::SpeedTryOutcome::kFellBack) {
      OutLine(Row(speed, "garbled: the try's line test failed, the burner went back"));
      continue;
    }
    LineCount count;
    const bool inStep = CountLineErrors(engine, count);
    char result[160];
    std::snprintf(result, sizeof result, "%s: %u of %u frames wrong, %u of %u bytes wrong",
                  count.framesWrong == 0 ? "carries it" : "errors", count.framesWrong, kLinkTestFrames,
                  count.bytesWrong, kLinkTestFrames * wire::kLineTestMax);
    OutLine(Row(speed, result));
    if (!inStep) {
      return Failure(outcome, kExitFlashFailed, engine::kStatusCommunicationError,
                     "the burner fell out of step at " + std::to_string(speed) + " bit/s");
    }
    if (count.framesWrong == 0) recommended = speed;
  }
  if (recommended == 0) {
    return Failure(outcome, kExitFlashFailed, engine::kStatusCommunicationError,
                   "no speed carried every frame, not even " + std::to_string(engine::kFallbackSpeed) + " bit/s");
  }
  outcome.text = "recommends --speed " + std::to_string(recommended);
  OutLine("Recommended: --speed " + std::to_string(recommended) + " (the fastest speed that carried every frame)");
}

}  // namespace cli
