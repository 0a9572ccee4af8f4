/*
 * Carries out the commands that inspect, read, compare, erase and reset a module's flash, each
 * filling a RunOutcome and returning its exit code. All but the reset open a ModuleSession first
 * and then use the engine's flash calls, which work on the flash that session opened. Reading and
 * comparing rest on CRC-16 values computed on both sides, by the host over its bytes and by the
 * module over its flash. Ctrl-C is polled between steps, and the session is closed before an
 * interrupted run reports how far it came. The reset opens no session, because it looks for a
 * burner left running by an earlier run.
 */
#include "bench_commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/flash_commands.h"
#include "engine/engine.h"
#include "engine/serial_port.h"
#include "engine/session.h"
#include "engine/status_text.h"
#include "flash_job.h"
#include "flash_layout.h"
#include "host_files.h"
#include "image_source.h"
#include "module_session.h"
#include "progress.h"
#include "write_command.h"

namespace cli {
namespace {

// Reads go to the file in blocks of this size (each four read commands).
constexpr uint32_t kReadBlock = 4096;
// verify narrows a difference down to a piece of this size, then reads it back.
constexpr uint32_t kVerifyPiece = 1024;

// digits is a minimum width: Hex(0x1F, 6) gives 0x00001F, while a value that needs more digits is
// printed in full.
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Takes the largest unit that divides bytes exactly, so nothing is rounded: 65536 gives 64 KiB,
// 1572864 gives 1536 KiB because it is not a whole number of MiB, and 1000 stays 1000 bytes.
std::string Size(uint32_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Passing the result of one call as crc of the next continues the checksum, so a file read in
// blocks ends with the same value as one pass over all its bytes. The default 0xFFFF starts a new
// one.
uint16_t Crc(const uint8_t* data, uint32_t length, uint16_t crc = 0xFFFF) {
  job::Crc16Update(data, length, crc, crc);
  return crc;
}

// Ends a run that cannot go on: says why on standard error and fills the outcome.
int Refuse(RunOutcome& outcome, int exitCode, const std::string& text) {
  // The exit code is also the return value, so a command can refuse and return in one statement.
  outcome.exitCode = exitCode;
  outcome.text = text;
  Complain(text);
  return exitCode;
}

// Whether [offset, offset + length) lies inside a flash of total bytes; says why not.
bool InsideFlash(uint64_t offset, uint64_t length, uint32_t total, RunOutcome& outcome) {
  // Compares length with the room left instead of adding it to offset, so a huge length cannot
  // wrap around and pass. With a total of 0x100000 and an offset of 0x0FFFF0, a length of 0x10
  // fits and 0x11 does not. An empty range at the very end passes too, so callers test for length
  // 0 themselves.
  if (offset <= total && length <= total - offset) return true;
  outcome.exitCode = kExitUsage;
  outcome.text = "the range " + Hex(static_cast<uint32_t>(offset), 6) + " + " + std::to_string(length) +
                 " bytes is not inside the flash (" + std::to_string(total) + " bytes, 0x000000 to " +
                 Hex(total - 1, 6) + ")";
  Complain(outcome.text);
  return false;
}

// The sector map as the module reports it; says why not when it cannot be read.
bool ReadMap(job::SectorMap& map, RunOutcome& outcome) {
  // Still empty after a failure when no particular sector was at fault, which selects the message
  // about the sector count.
  std::optional<uint32_t> failedSector;
  if (int status = job::ReadSectorMap(map, &failedSector); status != engine::kStatusOk) {
    Failure(outcome, kExitFlashFailed, status,
            failedSector ? "cannot read sector " + std::to_string(*failedSector) : "cannot read the sector count");
    return false;
  }
  return true;
}

// The module's CRC-16 of a range, in stretches; stops early on Ctrl-C.
int DeviceCrc(uint32_t offset, uint32_t length, uint16_t& crc) {
  // Callers test Interrupted() after a good status and before using crc, since a run stopped by
  // Ctrl-C has not covered the whole range.
  return job::DeviceCrc16(offset, length, crc, Interrupted);
}

// For progress and success lines only; errors go through Complain and are not silenced by quiet.
// The flush makes a line appear before the long operation it announces, also when stdout is a
// pipe.
void Say(const CommonOptions& options, const std::string& text) {
  if (options.quiet) return;
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace

// The sector map and the total size are read before the first line is printed, so a failure of
// either leaves no half report on stdout.
int RunInfo(const CommonOptions& options, RunOutcome& outcome) {
  ModuleSession module;
  if (!module.Open(options, outcome)) return outcome.exitCode;
  job::SectorMap sectors;
  if (!ReadMap(sectors, outcome)) return outcome.exitCode;
  uint32_t total = 0;
  if (int status = engine::FlashSize(total); status != engine::kStatusOk) {
    return Failure(outcome, kExitFlashFailed, status, "cannot read the flash size");
  }

  const engine::FlashDescriptor& d = module.Descriptor();
  std::printf("Port:        %s\n", options.port.path.c_str());
  // The first-stage loader tells 0x30 and 0x23 apart and reports 0 for the others.
  if (engine::SessionChipId() == 0) {
    std::printf("Chip:        neither 0x23 nor 0x30 (the loader reports 0x00)");
  } else {
    std::printf("Chip:        0x%02X", engine::SessionChipId());
  }
  // The text without an RF clock needs both signs: variant 0 and the chip id that has none. A chip
  // reported as 0x00 therefore still gets its variant and clock printed.
  if (engine::SessionRfVariant() != 0 || engine::SessionChipId() != engine::kChipIdNoRfClock) {
    std::printf(", RF variant %u, GRF3w clock %u Hz", engine::SessionRfVariant(), engine::Grf3wClockHz);
  } else {
    std::printf(" (no RF clock to set up)");
  }
  std::printf("\nFlash:       %s %s (maker id 0x%04X, device id 0x%04X)\n", d.maker_name, d.part_name, d.maker_id,
              d.device_id);
  std::printf("Command set: %s, option bits 0x%04X\n",
              d.command_set == kCommandSetIntel ? "Intel-style (I)" : "AMD-style (A)", d.options);
  // Each chip adds 16 bits to the bus, so two chips print as a 32-bit bus. The descriptor's size
  // is that of one chip, unlike the total on the next line.
  std::printf("Chips:       %u on a %u-bit bus, %s each\n", module.ChipCount(), module.ChipCount() * 16,
              Size(d.flash_size).c_str());
  std::printf("Total size:  %u bytes (%s)\n", total, Size(total).c_str());
  std::printf("Sectors:     %zu\n\n", sectors.size());
  std::printf("  sectors    from       to         size\n");
  // Neighbouring sectors of one size share a line, so a flash with many equal sectors and a few
  // small boot sectors prints as a short table.
  for (const job::SectorRun& run : job::EqualSizeRuns(sectors)) {
    const std::string range =
        run.count == 1 ? std::to_string(run.first) : std::to_string(run.first) + "-" + std::to_string(run.Last());
    // End() is one past the run, so the last address shown is one less: a single 64 KiB sector at
    // 0x010000 ends at 0x01FFFF.
    std::printf("  %-9s  %s  %s  %u x %s\n", range.c_str(), Hex(run.offset, 6).c_str(),
                Hex(static_cast<uint32_t>(run.End() - 1), 6).c_str(), run.count, Size(run.size).c_str());
  }
  outcome.size = total;
  outcome.text = module.PartText();
  return kExitOk;
}

// The data goes to a partial file that becomes the output only after the module's CRC agrees.
// Every earlier return skips Keep(), so a failed or interrupted read does not pass for a complete
// one.
int RunRead(const CommonOptions& options, const ReadOptions& read, RunOutcome& outcome) {
  outcome.image = read.out;
  // Before the session opens: a length of nothing, an output that is not a file, and a
  // folder that takes no file are refused without touching the module.
  if (read.length == 0u) return Refuse(outcome, kExitUsage, "--length 0 reads nothing: give a length above 0");
  std::string target;
  std::string refusal;
  if (!OutputTarget(read.out, target, refusal)) return Refuse(outcome, kExitUsage, refusal);
  // Declared before the file and the session, so it is destroyed after them and still covers
  // Ctrl-C while they are cleaned up.
  InterruptGuard guard(InterruptedAgainText(options.port.path));
  PartialFile file(target);
  if (!file.Ok()) {
    return Refuse(outcome, kExitFlashFailed, "cannot create a file beside " + target + ": " + std::strerror(errno));
  }
  ModuleSession module;
  if (!module.Open(options, outcome)) return outcome.exitCode;
  const uint32_t total = module.TotalSize();
  // Without a length, reads to the end of the flash: with a total of 0x100000, offset 0x0F0000
  // gives 0x10000. An offset past the end gives 0 here, which avoids a wrapped subtraction, and is
  // then refused by InsideFlash; an offset exactly at the end passes that test and is refused as
  // empty.
  const uint64_t length = read.length ? *read.length : (read.offset <= total ? total - read.offset : 0);
  if (!InsideFlash(read.offset, length, total, outcome)) return outcome.exitCode;
  if (length == 0) {
    return Refuse(outcome, kExitUsage, "nothing to read: --offset " + Hex(read.offset, 6) + " is the end of the flash");
  }
  // The cast loses nothing, as the range check has bounded length by the 32-bit total.
  outcome.size = static_cast<uint32_t>(length);
  Say(options, "Reading " + std::to_string(length) + " bytes from " + Hex(read.offset, 6) + " of the " +
                   module.PartText() + " into " + read.out);
  ProgressView view(stdout, !options.quiet && IsTerminal(stdout));
  std::vector<uint8_t> block(kReadBlock);
  uint16_t hostCrc = 0xFFFF;
  for (uint32_t done = 0; done < length;) {
    // Polled between blocks, so a read already under way is completed before the session is
    // closed.
    if (Interrupted()) {
      view.Finish();
      module.Close();
      return InterruptedExit(outcome, "while reading at " + Hex(read.offset + done, 6) + "; nothing written to " +
                                          read.out);
    }
    // The last block may be short: 10000 bytes are read as 4096, 4096 and 1808.
    const uint32_t n = std::min<uint32_t>(kReadBlock, static_cast<uint32_t>(length) - done);
    if (int status = engine::FlashRead(read.offset + done, block.data(), n); status != engine::kStatusOk) {
      view.Finish();
      return Failure(outcome, kExitFlashFailed, status, "reading at " + Hex(read.offset + done, 6) + " failed");
    }
    if (!file.Write(block.data(), n)) {
      // The progress line is ended before the complaint, so that the message does not land in the
      // middle of it.
      view.Finish();
      outcome.exitCode = kExitFlashFailed;
      outcome.text = "cannot write " + read.out + ": " + std::strerror(errno);
      Complain(outcome.text);
      return outcome.exitCode;
    }
    // Continues over the blocks in file order, to be comparable with one CRC of the whole range.
    hostCrc = Crc(block.data(), n, hostCrc);
    done += n;
    if (!options.quiet) view.Show("Reading..", done, length);
  }
  view.Finish();

  // The module computes this over its own flash, so a byte damaged on the way to the host shows up
  // as a difference.
  uint16_t deviceCrc = 0;
  if (int status = DeviceCrc(read.offset, static_cast<uint32_t>(length), deviceCrc); status != engine::kStatusOk) {
    return Failure(outcome, kExitCrcFailed, status, "the module's CRC command failed");
  }
  // Has to come before the comparison: a CRC cut short would otherwise be reported as a mismatch.
  if (Interrupted()) {
    module.Close();
    return InterruptedExit(outcome, "while checking the CRC; nothing written to " + read.out);
  }
  outcome.crc = hostCrc;
  if (deviceCrc != hostCrc) {
    outcome.exitCode = kExitMismatch;
    outcome.text = "the module's CRC " + Hex(deviceCrc, 4) + " differs from the file's " + Hex(hostCrc, 4) +
                   "; nothing written to " + read.out;
    Complain(outcome.text);
    return outcome.exitCode;
  }
  // The last step that can fail; the success text is set only after it.
  if (!file.Keep()) {
    outcome.exitCode = kExitFlashFailed;
    outcome.text = "cannot complete " + read.out + ": " + std::strerror(errno);
    Complain(outcome.text);
    return outcome.exitCode;
  }
  outcome.text = "read " + std::to_string(length) + " bytes, CRC " + Hex(hostCrc, 4) + " checked by the module";
  Say(options, "Read " + std::to_string(length) + " bytes into " + read.out + " (CRC-16 " + Hex(hostCrc, 4) +
                   ", the module's agrees)");
  return kExitOk;
}

// Compares only as many bytes as the image has, from the start of the flash; what lies beyond is
// not looked at. The equal case costs one CRC command run and no read back, and the search below
// starts only after a difference is known.
int RunVerify(const CommonOptions& options, const std::string& imagePath, RunOutcome& outcome) {
  outcome.image = imagePath;
  // Used for its path check alone; the job is never started.
  job::CMyThread probe(nullptr);  // the same acceptance of an image as a write
  uint32_t size = 0;
  if (!probe.SetImagePath(imagePath.c_str()) || job::OpenImageSource(imagePath.c_str(), size) != 0) {
    outcome.exitCode = kExitOpenFailed;
    outcome.text = "cannot use image " + imagePath;
    Complain(outcome.text);
    return outcome.exitCode;
  }
  std::vector<uint8_t> image(size);
  // The result is kept so that the image source is closed on the failing path as well.
  const bool readWhole = job::ReadImageData(image.data(), size) == 0;
  job::CloseImageSource();
  if (!readWhole) {
    outcome.exitCode = kExitOpenFailed;
    outcome.text = "cannot read image " + imagePath;
    Complain(outcome.text);
    return outcome.exitCode;
  }
  outcome.size = size;
  outcome.crc = Crc(image.data(), size);

  // From here on the module is involved; a bad image has been refused before the port is opened.
  InterruptGuard guard(InterruptedAgainText(options.port.path));
  ModuleSession module;
  if (!module.Open(options, outcome)) return outcome.exitCode;
  if (size > module.TotalSize()) {
    return Refuse(outcome, kExitOpenFailed,
                  "the image (" + std::to_string(size) + " bytes) is larger than the flash (" +
                      std::to_string(module.TotalSize()) + " bytes)");
  }
  Say(options, "Comparing the " + module.PartText() + " with " + imagePath + " (" + std::to_string(size) +
                   " bytes, CRC-16 " + Hex(*outcome.crc, 4) + ")");
  uint16_t deviceCrc = 0;
  if (int status = DeviceCrc(0, size, deviceCrc); status != engine::kStatusOk) {
    return Failure(outcome, kExitCrcFailed, status, "the module's CRC command failed");
  }
  if (Interrupted()) {
    module.Close();
    return InterruptedExit(outcome, "while comparing; the flash is unchanged");
  }
  if (deviceCrc == *outcome.crc) {
    outcome.text = "the flash holds the image";
    Say(options, "Equal: the flash holds the image (CRC-16 " + Hex(deviceCrc, 4) + ")");
    return kExitOk;
  }

  // Halve the differing range by CRCs of its halves, down to one piece; then read it.
  uint32_t from = 0;
  uint32_t to = size;
  // Everything before from has matched by CRC, and the first difference is sought in from to to.
  // The split falls on a whole piece: 5000 bytes are 5 pieces, so the middle is 2048. If that half
  // agrees, 2952 bytes remain as 3 pieces and the next middle is 3072. A range above one piece
  // counts at least two, so both halves are non-empty and the loop ends.
  while (to - from > kVerifyPiece) {
    const uint32_t pieces = (to - from + kVerifyPiece - 1) / kVerifyPiece;
    const uint32_t middle = from + pieces / 2 * kVerifyPiece;
    uint16_t crc = 0;
    if (int status = DeviceCrc(from, middle - from, crc); status != engine::kStatusOk) {
      return Failure(outcome, kExitCrcFailed, status, "the module's CRC command failed");
    }
    if (Interrupted()) {
      module.Close();
      return InterruptedExit(outcome, "while looking for the first difference; the flash is unchanged");
    }
    // Only the lower half is asked for. If it differs, the first difference is there, whatever the
    // upper half holds; if it agrees, the difference must be above, and no second CRC is needed.
    if (crc != Crc(image.data() + from, middle - from)) {
      to = middle;
    } else {
      from = middle;
    }
  }
  // At most 1024 bytes are left, so one short read finds the exact byte.
  std::vector<uint8_t> piece(to - from);
  if (int status = engine::FlashRead(from, piece.data(), to - from); status != engine::kStatusOk) {
    return Failure(outcome, kExitFlashFailed, status, "reading at " + Hex(from, 6) + " failed");
  }
  outcome.exitCode = kExitMismatch;
  const auto differs = std::mismatch(piece.begin(), piece.end(), image.begin() + from);
  // The bytes read back can all equal the image although the CRCs differed; then no address is
  // claimed, only the range the search ended in.
  if (differs.first == piece.end()) {
    outcome.text = "the flash differs from the image (CRC " + Hex(deviceCrc, 4) + " against " +
                   Hex(*outcome.crc, 4) + ") within " + Hex(from, 6) + " to " + Hex(to - 1, 6);
  } else {
    // The index within the piece plus its start gives the flash address: index 5 in a piece from
    // 0x000800 is 0x000805.
    const uint32_t at = from + static_cast<uint32_t>(differs.first - piece.begin());
    outcome.text = "the flash differs from the image; first difference at " + Hex(at, 6) + ": the flash holds " +
                   Hex(*differs.first, 2) + ", the image " + Hex(*differs.second, 2);
  }
  // Printed directly and not through Say, so quiet does not hide the result.
  std::printf("Differ: %s\n", outcome.text.c_str());
  return outcome.exitCode;
}

// Without an offset and a length the range is the whole flash. All checks and the sector map come
// before the first erase, so a refused range leaves the flash as it was.
int RunErase(const CommonOptions& options, const EraseOptions& erase, RunOutcome& outcome) {
  InterruptGuard guard(InterruptedAgainText(options.port.path));
  ModuleSession module;
  if (!module.Open(options, outcome)) return outcome.exitCode;
  const uint32_t total = module.TotalSize();
  const uint64_t offset = erase.offset.value_or(0);
  // As for a read, a missing length means up to the end, and an offset past the end becomes 0 so
  // that InsideFlash refuses it.
  const uint64_t length = erase.length ? *erase.length : (offset <= total ? total - offset : 0);
  if (!InsideFlash(offset, length, total, outcome)) return outcome.exitCode;
  if (length == 0) {
    outcome.exitCode = kExitUsage;
    outcome.text = "the range is empty: give --length above 0";
    Complain(outcome.text);
    return outcome.exitCode;
  }
  job::SectorMap sectors;
  if (!ReadMap(sectors, outcome)) return outcome.exitCode;
  // Flash is erased by whole sectors, so more can go than was asked for: with 64 KiB sectors,
  // 0x10000 bytes from 0x008000 touch two sectors and erase 128 KiB. The sum below, not the
  // requested length, is what is reported.
  const std::vector<job::Sector> covering = job::CoveringSectors(sectors, offset, length);
  uint32_t bytes = 0;
  for (const job::Sector& sector : covering) bytes += sector.size;
  outcome.size = bytes;
  Say(options, "Erasing " + std::to_string(covering.size()) + " of " + std::to_string(sectors.size()) +
                   " sectors of the " + module.PartText() + " (" + std::to_string(bytes) + " bytes from " +
                   Hex(covering.empty() ? 0 : covering.front().offset, 6) + ")");
  ProgressView view(stdout, !options.quiet && IsTerminal(stdout));
  uint32_t done = 0;
  for (const job::Sector& sector : covering) {
    // Polled between sectors, so an erase that has begun is waited for and done counts only
    // completed sectors.
    if (Interrupted()) {
      view.Finish();
      module.Close();
      return InterruptedExit(outcome, "while erasing at " + Hex(sector.offset, 6) + ": " + std::to_string(done) +
                                          " of " + std::to_string(bytes) + " bytes erased");
    }
    if (int status = engine::FlashEraseSector(sector.offset, sector.size); status != engine::kStatusOk) {
      view.Finish();
      return Failure(outcome, kExitFlashFailed, status,
                     "erasing the sector at " + Hex(sector.offset, 6) + " (" + Size(sector.size) + ") failed");
    }
    done += sector.size;
    if (!options.quiet) view.Show("Erasing..", done, bytes);
  }
  view.Finish();
  outcome.text = "erased " + std::to_string(covering.size()) + " sectors, " + std::to_string(bytes) + " bytes";
  Say(options, "Erased " + std::to_string(covering.size()) + (covering.size() == 1 ? " sector (" : " sectors (") + std::to_string(bytes) + " bytes)");
  return kExitOk;
}

// The exit code is set only for outcomes that fail, so outcome must come in with kExitOk for a
// success to be returned as one.
int RunReset(const CommonOptions& options, uint32_t speed, RunOutcome& outcome) {
  const std::string& path = options.port.path;
  // Where write can have left the burner: the speed asked for first, then 115200, then
  // every other speed of the table that some chip reaches.
  std::vector<uint32_t> speeds = {speed};
  // Skipped when it is the speed asked for, so that no speed is tried twice; the search in the
  // loop below does the same for the rest.
  if (speed != job::kFinalSpeed) speeds.push_back(job::kFinalSpeed);
  for (uint32_t other : kBurnerSpeeds) {
    if (CheckBurnerSpeed(other).empty() && std::find(speeds.begin(), speeds.end(), other) == speeds.end()) {
      speeds.push_back(other);
    }
  }
  engine::Engine engine;
  // Each step is announced as it happens, since the search through the speeds and the wait for a
  // long erase can take a while.
  const engine::ModuleRecovery found = engine.RecoverModule(
      path.c_str(), options.nmeaSpeed, speeds, engine::kEraseAnswerWaitMs,
      [&](const std::string& step) { Say(options, step + " on " + path); });

  const std::string nmea = std::to_string(options.nmeaSpeed) + " bit/s";
  // Two outcomes count as success: a burner that ended with NMEA heard again, and a module that
  // was already talking NMEA.
  switch (found.outcome) {
    case engine::RecoveryOutcome::kEnded:
      outcome.text = "the burner ended its session; the module talks NMEA again at " + nmea + " (the burner ran at " +
                     std::to_string(found.burnerSpeed) + " bit/s)";
      break;
    case engine::RecoveryOutcome::kEndedNoNmea:
      outcome.exitCode = kExitOpenFailed;
      outcome.text = "the burner ended its session (at " + std::to_string(found.burnerSpeed) +
                     " bit/s), but no NMEA is heard at " + nmea + ": check the speed, or power-cycle the module";
      break;
    case engine::RecoveryOutcome::kNothingToReset:
      outcome.text = "no burner is running: the module already talks NMEA at " + nmea;
      break;
    case engine::RecoveryOutcome::kNotFound:
      outcome.exitCode = kExitOpenFailed;
      outcome.text = "no burner answers at any speed, also after waiting " +
                     std::to_string(engine::kEraseAnswerWaitMs / 1000) + " s for a long erase, and no NMEA is heard at " +
                     nmea + ": the module needs a power cycle";
      break;
    case engine::RecoveryOutcome::kCannotOpen:
      outcome.exitCode = kExitOpenFailed;
      outcome.text = "cannot open " + path;
      break;
  }
  if (outcome.exitCode == kExitOk) {
    Say(options, outcome.text);
  } else {
    Complain(outcome.text);
  }
  // A port that did not open gets a second line with the likely cause, when one can be told from
  // the path.
  if (found.outcome == engine::RecoveryOutcome::kCannotOpen) {
    if (const std::string problem = PortOpenProblem(path); !problem.empty()) Complain(problem);
  }
  return outcome.exitCode;
}

}  // namespace cli
