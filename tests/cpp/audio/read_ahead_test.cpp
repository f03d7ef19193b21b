// The read-ahead ring gives the file's bytes, whatever the order of reads and seeks and
// whatever the ring's size against the file's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "audio/decoder/read_ahead.h"
#include "fixtures.h"

using md::audio::ReadAhead;

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

struct TempFile {
  std::string path;
  int fd = -1;
  explicit TempFile(const std::vector<std::uint8_t>& bytes) {
    path = md::test::fixture_dir() + "/read_ahead_" + std::to_string(::getpid()) + "_" + std::to_string(bytes.size());
    int w = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::write(w, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(w);
    fd = ::open(path.c_str(), O_RDONLY);
  }
  ~TempFile() {
    ::close(fd);
    std::filesystem::remove(path);
  }
};

}  // namespace

TEST(ReadAhead, GivesTheFilesBytesThroughAnyReadsAndSeeks) {
  const auto bytes = random_bytes(3'000'000, 5);
  TempFile file(bytes);
  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  struct Case {
    const char* what;
    std::int64_t ring;
  };
  for (const Case& c : {Case{"whole file", ReadAhead::kDefaultRing}, Case{"ring of a third", 1'000'000},
                        Case{"ring smaller than a read", 40'000}}) {
    SCOPED_TRACE(c.what);
    ReadAhead in(file.fd, size, c.ring);
    EXPECT_EQ(in.holds_whole_file(), c.ring >= size);
    std::mt19937 gen(9);
    std::vector<std::uint8_t> buf(70'000);
    // Sequential reads, then seeks forward, backward, to the end and beyond it.
    std::vector<std::int64_t> seeks = {0, 0, 500'000, 10, 2'999'990, size, size + 5, 1'234'567, 1'234'000, 2'000'000};
    for (int i = 0; i < 40; ++i) seeks.push_back(static_cast<std::int64_t>(gen() % bytes.size()));
    for (std::int64_t at : seeks) {
      ASSERT_EQ(in.seek(at), at);
      for (int k = 0; k < 3; ++k) {
        const int want = static_cast<int>(1 + gen() % buf.size());
        const std::int64_t pos = in.position();
        int n = in.read(buf.data(), want);
        if (pos >= size) {
          EXPECT_EQ(n, 0) << "past the end at " << pos;
          break;
        }
        ASSERT_GT(n, 0) << pos;
        ASSERT_LE(n, want);
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + n, bytes.begin() + pos)) << "at " << pos;
        EXPECT_EQ(in.position(), pos + n);
      }
    }
    // Read to the end from the start: every byte once, then the end.
    in.seek(0);
    std::int64_t total = 0;
    for (int n; (n = in.read(buf.data(), static_cast<int>(buf.size()))) > 0;) {
      ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + n, bytes.begin() + total));
      total += n;
    }
    EXPECT_EQ(total, size);
  }
}

TEST(ReadAhead, ReportsAFailedReadAsAnError) {
  // A descriptor that cannot be read (opened for writing only): the first read fails.
  const auto bytes = random_bytes(1000, 2);
  TempFile file(bytes);
  int w = ::open(file.path.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  {
    ReadAhead in(w, 1000);
    std::uint8_t buf[16];
    EXPECT_EQ(in.read(buf, sizeof buf), -EBADF);
  }
  ::close(w);
}
