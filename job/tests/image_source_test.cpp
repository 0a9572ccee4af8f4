// The image source, the path probe, reading an image whole and the check of the file
// against what was read, and the CRC-16, on files of the test's own.
#include "image_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "burner/flash/flash_parts.h"
#include "flash_job.h"

namespace job {
namespace {

namespace fs = std::filesystem;

class ImageFiles : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/marovale-image-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  // A file of size bytes that holds no data on the disk (ftruncate).
  std::string Sparse(const std::string& name, uint64_t size) {
    const std::string path = (dir_ / name).string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    return path;
  }

  fs::path dir_;
};

TEST_F(ImageFiles, ProbeAcceptsOnlyNonEmptyRegularFilesWithShortPaths) {
  CMyThread job;
  const std::string good = Write("good.bin", {1, 2, 3});
  EXPECT_TRUE(job.SetImagePath(good.c_str()));
  EXPECT_EQ(job.ImageSize, 3u);
  EXPECT_STREQ(job.ImagePath(), good.c_str());

  // 255 characters in all is accepted, 256 is not.
  const std::string base = (dir_ / "").string();
  const std::string longest = Write(std::string(255 - base.size(), 'a'), {7});
  ASSERT_EQ(longest.size(), 255u);
  EXPECT_TRUE(CMyThread().SetImagePath(longest.c_str()));
  const std::string tooLong = base + std::string(256 - base.size(), 'b');
  EXPECT_FALSE(CMyThread().SetImagePath(tooLong.c_str()));

  const struct {
    const char* what;
    std::string path;
  } kRefused[] = {
      {"empty path", ""},
      {"missing file", (dir_ / "missing.bin").string()},
      {"empty file", Write("empty.bin", {})},
      {"directory", dir_.string()},
  };
  for (const auto& c : kRefused) {
    CMyThread refused;
    EXPECT_FALSE(refused.SetImagePath(c.path.c_str())) << c.what;
    EXPECT_EQ(refused.ImageSize, 0u) << c.what;
  }
  // The probe let go of the empty file.
  std::FILE* again = std::fopen((dir_ / "empty.bin").c_str(), "r+b");
  EXPECT_NE(again, nullptr);
  if (again) std::fclose(again);
}

TEST_F(ImageFiles, SourceMeasuresAndReadsInOrder) {
  ImageSource source;
  uint64_t size = 0;
  EXPECT_EQ(source.Open((dir_ / "missing.bin").c_str(), size), engine::kStatusImageOpenError);
  const std::string one = Write("one.bin", {0x5A});
  ASSERT_EQ(source.Open(one.c_str(), size), engine::kStatusOk);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(source.Size(), 1u);
  uint8_t byte = 0;
  EXPECT_EQ(source.Read(&byte, 1), engine::kStatusOk);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(source.Read(&byte, 1), engine::kStatusImageReadError) << "past the end";
  EXPECT_EQ(source.Close(), engine::kStatusOk);
  EXPECT_EQ(source.Close(), engine::kStatusOk);
  EXPECT_EQ(source.Read(&byte, 1), engine::kStatusImageReadError) << "nothing open";
}

// Files larger than 4 GiB are measured whole everywhere; no flash holds them, and a run
// refuses them before reading a byte. Up to the largest flash an image is read.
TEST_F(ImageFiles, SizesAreMeasuredInSixtyFourBits) {
  constexpr uint64_t kHuge = (uint64_t{1} << 32) + 64 * 1024;
  const std::string huge = Sparse("huge.bin", kHuge);
  FileFacts facts;
  ASSERT_TRUE(ProbeImageFile(huge.c_str(), facts));
  EXPECT_EQ(facts.size, kHuge);
  ImageSource source;
  uint64_t size = 0;
  ASSERT_EQ(source.Open(huge.c_str(), size), engine::kStatusOk);
  EXPECT_EQ(size, kHuge);
  EXPECT_EQ(source.Size(), kHuge);

  CMyThread job;
  EXPECT_TRUE(job.SetImagePath(huge.c_str())) << "accepted; the run refuses it with its size";
  EXPECT_EQ(job.ImageFileSize(), kHuge);
  EXPECT_EQ(job.ImageSize, 0u) << "the dialog's value holds only sizes that a flash can hold";

  const struct {
    uint64_t size;
    ImageReadResult result;
  } kCases[] = {
      {kHuge, ImageReadResult::kTooLarge},
      {kLargestFlashBytes + 1, ImageReadResult::kTooLarge},
      {kLargestFlashBytes, ImageReadResult::kRead},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    ImageRead read;
    uint64_t failedAt = 0;
    EXPECT_EQ(ReadWholeImage(Sparse("image.bin", c.size).c_str(), read, failedAt), c.result);
    EXPECT_EQ(read.facts.size, c.size);
    EXPECT_EQ(read.bytes.size(), c.result == ImageReadResult::kRead ? c.size : 0);
  }
  EXPECT_EQ(LargerThanAnyFlashText(kHuge),
            "the image (4295032832 bytes) is larger than any flash (at most 4194304 bytes)");
}

// The bound is that of the parts the burner drives: two of the largest side by side.
TEST(LargestFlash, HoldsTwoChipsOfTheLargestPart) {
  uint64_t largest = 0;
  for (uint32_t i = 0; i < kFlashPartCount; ++i) largest = std::max<uint64_t>(largest, kFlashParts[i].flash_size);
  EXPECT_EQ(kLargestFlashBytes, 2 * largest);
}

TEST_F(ImageFiles, ReadWholeKeepsTheBytesTheirFactsAndHashes) {
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  const std::string path = Write("image.bin", bytes);
  ImageRead read;
  uint64_t failedAt = 0;
  ASSERT_EQ(ReadWholeImage(path.c_str(), read, failedAt), ImageReadResult::kRead);
  EXPECT_EQ(read.bytes, bytes);
  FileFacts facts;
  ASSERT_TRUE(ProbeImageFile(path.c_str(), facts));
  EXPECT_EQ(read.facts, facts);
  uint16_t crc = 0;
  Crc16Update(bytes.data(), static_cast<uint32_t>(bytes.size()), 0xFFFF, crc);
  EXPECT_EQ(read.crc16, crc);
  EXPECT_EQ(read.sha256, Sha256Of(bytes.data(), bytes.size()));

  EXPECT_EQ(ReadWholeImage((dir_ / "missing.bin").c_str(), read, failedAt), ImageReadResult::kCannotOpen);
  EXPECT_EQ(ReadWholeImage(dir_.c_str(), read, failedAt), ImageReadResult::kCannotOpen);
}

// A file whose bytes end before its measured size: a sysfs attribute says 4096 bytes
// and holds a few.
TEST_F(ImageFiles, ReadWholeTellsWhereReadingFailed) {
  const char* shortFile = "/sys/devices/system/cpu/online";
  FileFacts facts;
  if (!ProbeImageFile(shortFile, facts) || facts.size == 0) GTEST_SKIP() << shortFile << " is not there";
  ImageRead read;
  uint64_t failedAt = 1;
  EXPECT_EQ(ReadWholeImage(shortFile, read, failedAt), ImageReadResult::kReadFailed);
  EXPECT_EQ(failedAt, 0u);
  EXPECT_TRUE(read.bytes.empty());
}

// The check at the end of a verified run: the file must still be the one read, by its
// size, its modification time and the hash of its bytes; each alone tells a change.
TEST_F(ImageFiles, ImageChangeComparesSizeTimeAndBytesWithWhatWasRead) {
  const std::vector<uint8_t> bytes(5000, 0x3C);
  std::vector<uint8_t> other = bytes;
  other[4321] ^= 1;
  const struct {
    const char* what;
    uint32_t written;
    std::function<void(const std::string& path)> change;
    const char* says;  // nullptr: no change
  } kCases[] = {
      {"untouched", 5000, {}, nullptr},
      {"fewer bytes written than accepted", 4000, {}, "changed after it was accepted: 5000 bytes then, 4000 when"},
      {"grown", 5000,
       [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app).put('x'); },
       "changed while it was written: 5000 bytes when accepted, 5001 now"},
      {"removed", 5000, [](const std::string& path) { fs::remove(path); }, "and it cannot be read now"},
      // One byte differs, and the modification time is set back: only the hash sees it.
      {"rewritten in place", 5000,
       [&](const std::string& path) {
         const auto time = fs::last_write_time(path);
         Write("image.bin", other);
         fs::last_write_time(path, time);
       },
       "its bytes now differ from the 5000 bytes written"},
      {"touched", 5000,
       [](const std::string& path) { fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1)); },
       "modified after it was read, though its bytes are still those written"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string path = Write("image.bin", bytes);
    ImageRead read;
    uint64_t failedAt = 0;
    ASSERT_EQ(ReadWholeImage(path.c_str(), read, failedAt), ImageReadResult::kRead);
    if (c.change) c.change(path);
    const std::optional<std::string> changed = ImageChange(path.c_str(), 5000, read, c.written);
    if (c.says == nullptr) {
      EXPECT_FALSE(changed) << *changed;
    } else {
      ASSERT_TRUE(changed);
      EXPECT_NE(changed->find(c.says), std::string::npos) << *changed;
    }
  }
}

TEST(Crc16, IsModbusAndChainsAtAnySplit) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
  uint16_t whole = 0;
  Crc16Update(bytes, 9, 0xFFFF, whole);
  EXPECT_EQ(whole, 0x4B37);
  for (uint32_t split = 0; split <= 9; ++split) {
    uint16_t crc = 0;
    Crc16Update(bytes, split, 0xFFFF, crc);
    Crc16Update(bytes + split, 9 - split, crc, crc);
    EXPECT_EQ(crc, whole) << "split at " << split;
  }
  uint16_t same = 0;
  Crc16Update(bytes, 0, 0x1234, same);
  EXPECT_EQ(same, 0x1234);
}

}  // namespace
}  // namespace job
