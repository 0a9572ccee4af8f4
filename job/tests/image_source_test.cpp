// The image source, the path probe and the CRC-16, on files of the test's own.
#include "image_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
  void TearDown() override {
    CloseImageSource();
    fs::remove_all(dir_);
  }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  fs::path dir_;
};

TEST_F(ImageFiles, ProbeAcceptsOnlyNonEmptyRegularFilesWithShortPaths) {
  CMyThread job(nullptr);
  const std::string good = Write("good.bin", {1, 2, 3});
  EXPECT_TRUE(job.SetImagePath(good.c_str()));
  EXPECT_EQ(job.ImageSize, 3u);
  EXPECT_STREQ(job.ImagePath(), good.c_str());

  // 255 characters in all is accepted, 256 is not.
  const std::string base = (dir_ / "").string();
  const std::string longest = Write(std::string(255 - base.size(), 'a'), {7});
  ASSERT_EQ(longest.size(), 255u);
  EXPECT_TRUE(CMyThread(nullptr).SetImagePath(longest.c_str()));
  const std::string tooLong = base + std::string(256 - base.size(), 'b');
  EXPECT_FALSE(CMyThread(nullptr).SetImagePath(tooLong.c_str()));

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
    CMyThread refused(nullptr);
    EXPECT_FALSE(refused.SetImagePath(c.path.c_str())) << c.what;
    EXPECT_EQ(refused.ImageSize, 0u) << c.what;
  }
  // The probe let go of the empty file.
  std::FILE* again = std::fopen((dir_ / "empty.bin").c_str(), "r+b");
  EXPECT_NE(again, nullptr);
  if (again) std::fclose(again);
}

TEST_F(ImageFiles, SourceMeasuresAndReadsInOrder) {
  uint32_t size = 0;
  EXPECT_EQ(OpenImageSource((dir_ / "missing.bin").c_str(), size), 1);
  const std::string one = Write("one.bin", {0x5A});
  ASSERT_EQ(OpenImageSource(one.c_str(), size), 0);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(BinaryImageDataSize, 1u);
  uint8_t byte = 0;
  EXPECT_EQ(ReadImageData(&byte, 1), 0);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(ReadImageData(&byte, 1), 1) << "past the end";
  EXPECT_EQ(CloseImageSource(), 0);
  EXPECT_EQ(CloseImageSource(), 0);
  EXPECT_EQ(ReadImageData(&byte, 1), 1) << "nothing open";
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
