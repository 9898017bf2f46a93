#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vireloc/bunch/FileReplacement.hh"
#include "vireloc/bunch/File_IStream.hh"
#include "vireloc/bunch/File_OStream.hh"

namespace {

std::string temp_path(const char *name)
{
  return std::string(::testing::TempDir()) + "vireloc_streams_" + std::to_string(::getpid()) + "_" + name;
}

std::string read_all(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(FileStreams, TypedValuesRoundTripAcrossBufferBoundaries)
{
  const std::string path = temp_path("typed");
  // Enough small writes to cross the buffer several times, with one block
  // larger than the buffer in between.
  const size_t nsmall = 3 * File_OStream::buffer_size / 8 + 7;
  std::vector<double> large(File_OStream::buffer_size / 8 + 3);
  for (size_t i = 0; i < large.size(); ++i)
    large[i] = double(i) * 0.5;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_NE(fd, -1);
    File_OStream os(fd, true);
    EXPECT_EQ(os.put('a'), 1u);
    for (size_t i = 0; i < nsmall; ++i)
      EXPECT_EQ(os.write(uint64_t(i)), 1u);
    EXPECT_EQ(os.write(large.data(), large.size()), large.size());
    EXPECT_EQ(os.write(int16_t(-3)), 1u);
    EXPECT_EQ(os.write(float(1.25f)), 1u);
    EXPECT_EQ(os.write(-7L), 1u);
    EXPECT_TRUE(bool(os));
    EXPECT_EQ(os.close(), 0);
    EXPECT_FALSE(os.is_open());
  }
  const size_t expected_size = 1 + 8 * nsmall + 8 * large.size() + 2 + 4 + 8;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(size_t(st.st_size), expected_size);

  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_NE(fd, -1);
  File_IStream is(fd, true);
  EXPECT_EQ(is.remaining(), expected_size);
  char c = 0;
  EXPECT_TRUE(is.get(c));
  EXPECT_EQ(c, 'a');
  bool all_equal = true;
  for (size_t i = 0; i < nsmall; ++i) {
    uint64_t v = 0;
    all_equal = all_equal && is.read(v) == 1 && v == i;
  }
  EXPECT_TRUE(all_equal);
  std::vector<double> back(large.size());
  EXPECT_EQ(is.read(back.data(), back.size()), back.size());
  EXPECT_EQ(back, large);
  short s = 0;
  float f = 0;
  long l = 0;
  EXPECT_EQ(is.read(s), 1u);
  EXPECT_EQ(is.read(f), 1u);
  EXPECT_EQ(is.read(l), 1u);
  EXPECT_EQ(s, -3);
  EXPECT_EQ(f, 1.25f);
  EXPECT_EQ(l, -7L);
  EXPECT_EQ(is.remaining(), 0u);
  EXPECT_TRUE(bool(is));
  // Reading past the end is short, counts whole items only and fails the state.
  double d = 0;
  EXPECT_EQ(is.read(d), 0u);
  EXPECT_FALSE(bool(is));
  ::unlink(path.c_str());
}

TEST(FileStreams, ShortReadCountsWholeItems)
{
  const std::string path = temp_path("short");
  {
    std::ofstream f(path, std::ios::binary);
    f.write("0123456789abc", 13);
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  File_IStream is(fd, true);
  uint32_t v[4];
  EXPECT_EQ(is.read(v, 4), 3u);  // 13 bytes: three whole items
  EXPECT_FALSE(bool(is));
  EXPECT_EQ(is.close(), 0);
  EXPECT_FALSE(is.is_open());
  ::unlink(path.c_str());
}

TEST(FileStreams, FailedWritesShowInStateAndClose)
{
  // /dev/full refuses every byte with ENOSPC once the buffer is flushed.
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd == -1)
    GTEST_SKIP() << "no /dev/full";
  File_OStream os(fd, true);
  EXPECT_EQ(os.write(1.0), 1u);  // buffered: accepted
  os.flush();
  EXPECT_FALSE(bool(os));
  EXPECT_EQ(os.write(2.0), 0u);
  EXPECT_EQ(os.close(), -1);
  EXPECT_EQ(os.error_number(), ENOSPC);
}

TEST(FileReplacement, KeepsThePreviousFileUnlessCommitted)
{
  const std::string path = temp_path("replace");
  {
    std::ofstream f(path, std::ios::binary);
    f << "previous";
  }
  {
    FileReplacement file(path.c_str());
    ASSERT_TRUE(file.is_open());
    ASSERT_EQ(::write(file.fd(), "new", 3), 3);
    EXPECT_EQ(read_all(path), "previous");
    // Dropped without commit: the old content stays, no stray file remains.
  }
  EXPECT_EQ(read_all(path), "previous");
  {
    FileReplacement file(path.c_str());
    ASSERT_EQ(::write(file.fd(), "new", 3), 3);
    EXPECT_TRUE(file.commit());
  }
  EXPECT_EQ(read_all(path), "new");

  FileReplacement nowhere("/nonexistent-directory-of-vireloc/file");
  EXPECT_FALSE(nowhere.is_open());
  EXPECT_FALSE(nowhere.reason().empty());
  EXPECT_FALSE(nowhere.commit());
  ::unlink(path.c_str());
}

TEST(FileReplacement, FollowsSymbolicLinks)
{
  const std::string target = temp_path("link_target"), link = temp_path("link");
  {
    std::ofstream f(target, std::ios::binary);
    f << "old";
  }
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  {
    FileReplacement file(link.c_str());
    ASSERT_EQ(::write(file.fd(), "fresh", 5), 5);
    EXPECT_TRUE(file.commit());
  }
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_all(target), "fresh");
  ::unlink(link.c_str());
  ::unlink(target.c_str());
}
