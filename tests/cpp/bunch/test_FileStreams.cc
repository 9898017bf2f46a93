#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vireloc/runtime/FileReplacement.hh"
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

// Only a regular file (or nothing) may stand at the target: a link is never
// written through (its target stays), a pipe never blocks the writer, a
// directory is refused; a hard-linked file is replaced by a new one, so its
// other name keeps the old data; a name with a NUL byte is refused.
TEST(FileReplacement, RefusesAnythingButARegularFile)
{
  const std::string target = temp_path("link_target"), link = temp_path("link"), fifo = temp_path("fifo"),
                    folder = temp_path("folder"), hard = temp_path("hard"), other = temp_path("hard_other");
  for (const auto &p : {link, fifo, hard, other})
    ::unlink(p.c_str());
  ::rmdir(folder.c_str());
  { std::ofstream(target, std::ios::binary) << "old"; }
  { std::ofstream(hard, std::ios::binary) << "shared"; }
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::link(hard.c_str(), other.c_str()), 0);
  const struct {
    std::string name;
    const char *reason;
  } refused[] = {{link, "it is a symbolic link, which is never written through"},
                 {fifo, "it is not a regular file (a pipe, a socket or a device)"},
                 {folder, "Is a directory"},
                 {folder + "/", "Is a directory"},
                 {"", "the file name is empty"},
                 {std::string("a\0b", 3), "Invalid argument"}};
  for (const auto &c : refused) {
    FileReplacement file(c.name);
    EXPECT_FALSE(file.is_open()) << c.name;
    EXPECT_EQ(file.reason(), c.reason) << c.name;
    EXPECT_FALSE(file.write("x", 1));
    EXPECT_FALSE(file.commit());
  }
  EXPECT_EQ(read_all(target), "old");
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  {
    FileReplacement file(hard);
    ASSERT_TRUE(file.write("fresh", 5));
    EXPECT_TRUE(file.commit());
  }
  EXPECT_EQ(read_all(hard), "fresh");
  EXPECT_EQ(read_all(other), "shared");
  for (const auto &p : {link, fifo, hard, other, target})
    ::unlink(p.c_str());
  ::rmdir(folder.c_str());
}

// Temporary names are drawn at random: names planted in the folder by a
// neighbour (the old predictable ones, and many more) do not stop a write,
// and no temporary file is left behind, written or failed.
TEST(FileReplacement, PlantedTemporaryNamesDoNotStopAWrite)
{
  char dir[] = "/tmp/vireloc_plantXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string folder = dir;
  for (int n = 0; n < 200; ++n) {
    const std::string planted = folder + "/.vireloc-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".part";
    std::ofstream(planted) << "x";
  }
  const std::string path = folder + "/out";
  {
    FileReplacement file(path);
    ASSERT_TRUE(file.is_open()) << file.reason();
    ASSERT_TRUE(file.write("data", 4));
    EXPECT_TRUE(file.commit());
  }
  EXPECT_EQ(read_all(path), "data");
  { FileReplacement dropped(path); ASSERT_TRUE(dropped.write("lost", 4)); }
  EXPECT_EQ(read_all(path), "data");
  size_t files = 0;
  for (const auto &e : std::filesystem::directory_iterator(folder)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 201u);  // the planted names and the file: nothing left over
  std::filesystem::remove_all(folder);
}
