#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "vireloc/runtime/SubProcess.hh"

TEST(SubProcess, EchoesThroughCat)
{
  SubProcess cat("cat");
  const std::string text = "through the pipes\n";
  ASSERT_EQ(write(cat.input, text.data(), text.size()), ssize_t(text.size()));
  close(cat.input);
  cat.input = -1;
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = read(cat.output, buf, sizeof buf)) > 0)
    out.append(buf, size_t(n));
  EXPECT_EQ(out, text);
}

TEST(SubProcess, DestructorKillsAndReapsTheChild)
{
  int pid;
  {
    SubProcess sleeper("sleep 30");
    pid = sleeper.pid;
    EXPECT_EQ(kill(pid, 0), 0);
  }
  // Reaped: the process id no longer names a child of ours (no zombie).
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

TEST(SubProcess, PipesAreNotInheritedByLaterChildren)
{
  SubProcess first("cat");
  // A second child must not hold the first one's input open: closing it ends cat.
  SubProcess second("sleep 5");
  close(first.input);
  first.input = -1;
  char c;
  EXPECT_EQ(read(first.output, &c, 1), 0);
}
