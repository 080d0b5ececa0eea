// The check that runs after every test program: a process that a test started is found by the
// mark it inherited, wherever it went (a daemon that left its parent, one that ignores TERM), and
// is ended; a process without the mark, or one that ends by itself within the grace, is not.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "leftovers/ProcessLedger.h"

namespace {

using namespace std::chrono_literals;

// Starts `script` under sh with `mark` in its environment, detached as a daemon is (the
// intermediate shell exits at once, so the script is nobody's child here), and answers its pid.
pid_t startDetached(const std::string& mark, const std::string& script) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    ::dup2(pipeFds[1], 3);
    ::setsid();
    const std::string full = script + " 3>&- & echo $! >&3";
    ::putenv(const_cast<char*>(mark.c_str()));
    ::execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  ::waitpid(child, nullptr, 0);
  char buffer[32] = {};
  const auto n = ::read(pipeFds[0], buffer, sizeof buffer - 1);
  ::close(pipeFds[0]);
  return n > 0 ? static_cast<pid_t>(std::atol(buffer)) : -1;
}

bool listed(const std::vector<process_ledger::Process>& processes, pid_t pid) {
  for (const auto& p : processes)
    if (p.pid == pid) return true;
  return false;
}

TEST(ProcessLedger, ADetachedProcessIsFoundByItsMarkAndEndedEvenWhenItIgnoresTerm) {
  const std::string mark = "CORVEL_LEDGER_TEST=" + std::to_string(::getpid()) + "-a";
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      {"ends on TERM", "sleep 60"},
      {"ignores TERM", "sh -c 'trap \"\" TERM; while :; do sleep 1; done'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = startDetached(mark, c.script);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(listed(process_ledger::carrying(mark), pid));
    EXPECT_FALSE(listed(process_ledger::carrying(mark + "x"), pid)) << "an entry is matched whole";
    const auto left = process_ledger::endLeftovers(mark, 200ms);
    EXPECT_TRUE(listed(left, pid));
    EXPECT_NE(process_ledger::describe(left).find("pid " + std::to_string(pid)), std::string::npos);
    // It is gone (or a zombie of whoever reaped it, which has no environment any more).
    EXPECT_TRUE(process_ledger::carrying(mark).empty());
  }
}

TEST(ProcessLedger, AProcessThatEndsWithinTheGraceIsNotALeftover) {
  const std::string mark = "CORVEL_LEDGER_TEST=" + std::to_string(::getpid()) + "-b";
  const pid_t pid = startDetached(mark, "sleep 0.3");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_ledger::endLeftovers(mark, 10s).empty());
}

TEST(ProcessLedger, ThisTestProgramsChildrenCarryItsOwnerMark) {
  // The mark every test program sets for itself before its tests start.
  const char* owner = std::getenv("CORVEL_TEST_OWNER");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(std::string(owner), std::to_string(::getpid()));
  const pid_t pid = startDetached("CORVEL_LEDGER_TEST=unused", "sleep 60");
  ASSERT_GT(pid, 0);
  const std::string entry = std::string("CORVEL_TEST_OWNER=") + owner;
  EXPECT_TRUE(listed(process_ledger::carrying(entry), pid));
  EXPECT_TRUE(listed(process_ledger::endLeftovers(entry, 100ms), pid));
}

}  // namespace
