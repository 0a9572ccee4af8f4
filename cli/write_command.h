// `marovaleflash write`: the flash job on its worker thread, followed as the dialog
// follows it, with the clean-up of a failed run.
#pragma once

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "common.h"
#include "engine/engine.h"
#include "flash_job.h"
#include "progress.h"

namespace cli {

// Speeds that --speed offers for the burner phase: those of the serial port's table
// from the job's usual speed up.
inline constexpr std::span<const uint32_t> kBurnerSpeeds{
    std::find(std::begin(engine::kPortSpeeds), std::end(engine::kPortSpeeds), job::kFinalSpeed),
    std::end(engine::kPortSpeeds)};
static_assert(kBurnerSpeeds.size() == 14 && kBurnerSpeeds.front() == 115200 && kBurnerSpeeds.back() == 4000000);

// Empty when speed is one of kBurnerSpeeds and some chip's UART reaches it within the
// tolerance; otherwise the reason to refuse it.
std::string CheckBurnerSpeed(uint32_t speed);
// For --help: each speed's divisor and rate error on chip 0x23 and on the other chips.
std::string BurnerSpeedTable();

// Runs the job to its end and returns the exit code, which the outcome holds too: 0 only
// for a verified image, otherwise JobExitCode of the job's final state (4 also for an
// image that is refused). The subcommand's entry point is RunWriteCommand
// (subcommands.h).
int RunWrite(const CommonOptions& options, const std::string& image, const job::JobOptions& jobOptions,
             RunOutcome& outcome);

// The same for one module on the engine given, with the progress shown on view and the
// lines going where the calling thread's lines go (common.h); it leaves Ctrl-C to the
// caller's InterruptGuard. Several modules at once run one of these per thread.
int WriteModule(engine::Engine& engine, const CommonOptions& options, const std::string& image,
                const job::JobOptions& jobOptions, ProgressView& view, RunOutcome& outcome);

}  // namespace cli
