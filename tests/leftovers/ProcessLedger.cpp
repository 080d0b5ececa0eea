#include "leftovers/ProcessLedger.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace process_ledger {
namespace {

// A process's environment and command line are the kernel's copies, read as bytes: a test may
// start anything, so neither is trusted to be small or printable.
constexpr std::size_t kMaxEnvironment = 1 << 20;
constexpr std::size_t kMaxCommandLine = 300;

bool environmentHolds(const std::string& environment, const std::string& entry) {
  std::size_t start = 0;
  while (start < environment.size()) {
    std::size_t end = environment.find('\0', start);
    if (end == std::string::npos) end = environment.size();
    if (environment.compare(start, end - start, entry) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string printableCommandLine(pid_t pid) {
  std::string raw = procFile(pid, "cmdline", kMaxCommandLine);
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  for (char& c : raw)
    if (c == '\0')
      c = ' ';
    else if (!std::isprint(static_cast<unsigned char>(c)))
      c = '?';
  return raw;
}

// A process that is in the middle of an exec has no environment for a moment: the kernel has
// switched it to its new memory but not yet laid out its strings, and /proc answers empty. Every
// test starts programs through shells, so a scan often meets one; it is read again until its
// environment is there. Kernel threads and zombies have none at all and are not waited for.
constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

bool mayHaveAnEnvironment(pid_t pid) {
  const std::string stat = procFile(pid, "stat", 1024);
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return false;  // gone
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string state, skip;
  unsigned long flags = 0;
  fields >> state >> skip >> skip >> skip >> skip >> skip >> flags;
  if (!fields) return false;
  return state != "Z" && state != "X" && (flags & kKernelThreadFlag) == 0;
}

std::string environmentOf(pid_t pid) {
  std::string environment = procFile(pid, "environ", kMaxEnvironment);
  for (int attempt = 0; environment.empty() && attempt < 50 && mayHaveAnEnvironment(pid);
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    environment = procFile(pid, "environ", kMaxEnvironment);
  }
  return environment;
}

}  // namespace

std::string procFile(pid_t pid, const std::string& name, std::size_t limit) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::string bytes;
  char chunk[4096];
  // istream::read turns the buffer's read error (ESRCH) into a failed state, where an
  // istreambuf_iterator would let it out as an exception. Read as it comes, up to the bound:
  // most environments are a few kilobytes, and every process is read at each look.
  while (
      bytes.size() < limit &&
      (in.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, limit - bytes.size()))) ||
       in.gcount() > 0))
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::vector<Process> carrying(const std::string& entry) {
  std::vector<Process> found;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = dir.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self) continue;
    if (!environmentHolds(environmentOf(pid), entry)) continue;
    found.push_back({pid, printableCommandLine(pid)});
  }
  return found;
}

std::vector<Process> endLeftovers(const std::string& entry, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto left = carrying(entry);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = carrying(entry);
  }
  if (left.empty()) return left;
  for (const auto& p : left) ::kill(p.pid, SIGTERM);
  const auto killAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!carrying(entry).empty() && std::chrono::steady_clock::now() < killAt)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // KILL until none is left: a process that was killed is listed until it has exited, and one
  // that was forking when its parent went (a shell's loop) leaves a child with the mark.
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (auto still = carrying(entry); !still.empty() && std::chrono::steady_clock::now() < giveUpAt;
       still = carrying(entry)) {
    for (const auto& p : still) {
      ::kill(p.pid, SIGKILL);
      if (std::none_of(left.begin(), left.end(), [&](const Process& l) { return l.pid == p.pid; }))
        left.push_back(p);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return left;
}

std::string describe(const std::vector<Process>& processes) {
  std::ostringstream out;
  for (const auto& p : processes) out << "  pid " << p.pid << ": " << p.commandLine << "\n";
  return out.str();
}

}  // namespace process_ledger
