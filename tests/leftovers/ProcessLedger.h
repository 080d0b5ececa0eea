#pragma once
// Which processes a test program (or a whole run of the suite) left behind. Every process that a
// test starts inherits its environment, and so a mark put there: the test program marks itself
// with CORVEL_TEST_OWNER=<its pid> before anything starts, and CTest marks every test with
// CORVEL_TEST_SUITE=<build folder>. A daemon that forks away from its parent, a browser whose host
// was killed, or a bus service started by activation still carries the mark, whoever reaped it.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace process_ledger {

struct Process {
  pid_t pid = -1;
  std::string commandLine;  // its arguments, joined by spaces, bounded
};

// A file of /proc/<pid>/ (environ, cmdline, stat...), at most `limit` bytes; empty when the
// process is gone. A process may end between the open and the read: this never throws for it.
std::string procFile(pid_t pid, const std::string& name, std::size_t limit = 1 << 20);

// The live processes, other than this one, whose starting environment holds `entry` exactly
// ("NAME=value"). A zombie carries no environment any more and is not listed.
std::vector<Process> carrying(const std::string& entry);

// Waits up to `grace` for the processes that carry `entry` to end by themselves (a host that was
// just told to quit takes its browser down a moment later), then ends those that are left: TERM,
// then KILL a second later, until none is left (a few seconds at most). Answers what was left
// when the grace ran out, with what those left started while they were being ended.
std::vector<Process> endLeftovers(const std::string& entry, std::chrono::milliseconds grace);

// "pid 123: xdotool search ..." lines, one a process.
std::string describe(const std::vector<Process>& processes);

}  // namespace process_ledger
