// marovaleflash verify: compares the flash with an image without writing. The module's
// CRC-32 of the image's range decides (its CRC-16 with a burner that lacks CRC-32);
// where it differs, CRCs of halves narrow the difference down to a piece, which is read
// back to name the first differing byte.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/flash_commands.h"
#include "engine/status_text.h"
#include "block_writer.h"
#include "flash_checksum.h"
#include "flash_job.h"
#include "host_files.h"
#include "image_source.h"
#include "module_flash.h"
#include "module_session.h"
#include "option_values.h"
#include "subcommands.h"

namespace cli {
namespace {

// A difference is narrowed down to a piece of this size, then read back.
constexpr uint32_t kVerifyPiece = 1024;

}  // namespace

void DeclareVerify(CLI::App& command, CommandLine& line) {
  command.add_option("IMAGE", line.image, "The firmware image file")->required();
  AddSessionSpeedOption(command, line.burnerSpeed);
}

void RunVerify(const CommandLine& line, RunOutcome& outcome) {
  const CommonOptions& options = line.common;
  const std::string& imagePath = line.image;
  outcome.image = imagePath;
  job::CMyThread probe;  // the same acceptance of an image as a write
  job::ImageRead read;
  uint64_t failedAt = 0;
  const bool accepted = probe.SetImagePath(imagePath.c_str());
  outcome.size = probe.ImageFileSize();
  const job::ImageReadResult got =
      accepted ? job::ReadWholeImage(imagePath.c_str(), read, failedAt) : job::ImageReadResult::kCannotOpen;
  // No flash holds a larger image: refused before the session opens, with its true size.
  if (got == job::ImageReadResult::kTooLarge) {
    outcome.size = read.facts.size;
    return Refuse(outcome, kExitOpenFailed, job::LargerThanAnyFlashText(read.facts.size));
  }
  if (got == job::ImageReadResult::kCannotOpen) return Refuse(outcome, kExitOpenFailed, "cannot use image " + imagePath);
  if (got != job::ImageReadResult::kRead) return Refuse(outcome, kExitOpenFailed, "cannot read image " + imagePath);
  const std::vector<uint8_t>& image = read.bytes;
  const auto size = static_cast<uint32_t>(image.size());
  outcome.size = size;
  outcome.crc = read.crc16;
  outcome.sha256 = job::HexDigest(read.sha256);

  InterruptGuard guard(InterruptedAgainText({options.port}));
  ModuleSession module;
  if (!module.Open(options, line.burnerSpeed, outcome)) return;
  if (size > module.TotalSize()) {
    return Refuse(outcome, kExitOpenFailed,
                  "the image (" + std::to_string(size) + " bytes) is larger than the flash (" +
                      std::to_string(module.TotalSize()) + " bytes)");
  }
  // By CRC-32 where the burner offers it: a CRC-16 alone takes one wrong image in
  // 65,536 for the right one.
  const job::FlashChecksum checksum = job::FlashChecksum::Offered(job::AskBurnerFeatures(module.Engine()));
  const auto checksumText = [&](uint32_t value) { return std::string(checksum.Name()) + " " + Hex(value, checksum.HexDigits()); };
  const uint32_t imageChecksum = checksum.OfBytes(image.data(), size);
  Say(options, "Comparing the " + module.PartText() + " with " + imagePath + " (" + std::to_string(size) +
                   " bytes, " + checksumText(imageChecksum) + ")");
  uint32_t deviceChecksum = 0;
  if (int status = checksum.OfFlash(module.Engine(), 0, size, deviceChecksum, Interrupted); status != engine::kStatusOk) {
    return Failure(outcome, kExitCrcFailed, status, "the module's CRC command failed");
  }
  if (Interrupted()) {
    module.Close();
    return InterruptedExit(outcome, "while comparing; the flash is unchanged");
  }
  if (deviceChecksum == imageChecksum) {
    outcome.text = "the flash holds the image";
    Say(options, "Equal: the flash holds the image (" + checksumText(deviceChecksum) + ")");
    return;
  }

  // Halve the differing range by checksums of its halves, down to one piece; then read it.
  uint32_t from = 0;
  uint32_t to = size;
  while (to - from > kVerifyPiece) {
    const uint32_t pieces = (to - from + kVerifyPiece - 1) / kVerifyPiece;
    const uint32_t middle = from + pieces / 2 * kVerifyPiece;
    uint32_t half = 0;
    if (int status = checksum.OfFlash(module.Engine(), from, middle - from, half, Interrupted);
        status != engine::kStatusOk) {
      return Failure(outcome, kExitCrcFailed, status, "the module's CRC command failed");
    }
    if (Interrupted()) {
      module.Close();
      return InterruptedExit(outcome, "while looking for the first difference; the flash is unchanged");
    }
    if (half != checksum.OfBytes(image.data() + from, middle - from)) {
      to = middle;
    } else {
      from = middle;
    }
  }
  std::vector<uint8_t> piece(to - from);
  if (int status = module.Engine().FlashRead(from, piece.data(), to - from); status != engine::kStatusOk) {
    return Failure(outcome, kExitFlashFailed, status, "reading at " + Hex(from, 6) + " failed");
  }
  // A difference is the verdict, not a refusal: it goes to standard output.
  outcome.exitCode = kExitMismatch;
  const auto differs = std::mismatch(piece.begin(), piece.end(), image.begin() + from);
  if (differs.first == piece.end()) {
    outcome.text = "the flash differs from the image (" + checksumText(deviceChecksum) + " against " +
                   Hex(imageChecksum, checksum.HexDigits()) + ") within " + Hex(from, 6) + " to " + Hex(to - 1, 6);
  } else {
    const uint32_t at = from + static_cast<uint32_t>(differs.first - piece.begin());
    outcome.text = "the flash differs from the image; first difference at " + Hex(at, 6) + ": the flash holds " +
                   Hex(*differs.first, 2) + ", the image " + Hex(*differs.second, 2);
  }
  std::printf("Differ: %s\n", outcome.text.c_str());
}

}  // namespace cli
