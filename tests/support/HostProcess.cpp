#include "support/HostProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "leftovers/ProcessLedger.h"

std::vector<std::string> HostProcess::consoleArguments(const std::filesystem::path& bundle,
                                                       const std::filesystem::path& device,
                                                       const std::vector<std::string>& extra) {
  std::vector<std::string> args{"--json", "--bundle", bundle.string(), "--device", device.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

HostProcess::HostProcess(const std::filesystem::path& binary, std::vector<std::string> args) {
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the original pipe ends out of the new program. Otherwise the child would
  // hold a writer to its own input and not see end of file when the parent closes it.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
  static int counter = 0;
  errFile_ = std::filesystem::temp_directory_path() / ("corvel-e2e-" + std::to_string(::getpid()) +
                                                       "-" + std::to_string(counter++) + ".err");
  std::vector<std::string> all{binary.string()};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers refer into the strings of `all`, so that vector must be complete first. Building
  // argv before the fork also spares the child allocations, which could hang if another thread
  // held the heap lock.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int errFd = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = ::fork();
  // The child leads its own process group, which lets the destructor's kill(-pid_) reach its
  // descendants too.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    if (errFd >= 0) ::dup2(errFd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (errFd >= 0) ::close(errFd);
  in_ = toChild[1];
  out_ = fromChild[0];
  reader_ = std::thread([this] { readLoop(); });
}

HostProcess::~HostProcess() {
  if (pid_ > 0 && !status_) {
    sendLine(R"({"cmd":"quit"})");
    if (!waitForExit(std::chrono::seconds(15))) {
      ::kill(-pid_, SIGKILL);
      waitForExit(std::chrono::seconds(5));
    }
  }
  if (in_ >= 0) ::close(in_);
  // The reader uses out_ until end of file, so it is joined before that descriptor is closed.
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) ::close(out_);
  std::error_code ec;
  std::filesystem::remove(errFile_, ec);
}

void HostProcess::readLoop() {
  std::string buffer;
  char chunk[8192];
  while (true) {
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    // A read can end in mid-line: after `{"a":1}\n{"b"` one value is stored and `{"b"` stays for
    // the next read. Text that is not JSON is dropped.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      auto j = nlohmann::json::parse(buffer.substr(0, nl), nullptr, false);
      buffer.erase(0, nl + 1);
      if (j.is_discarded()) continue;
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(j));
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void HostProcess::send(const nlohmann::json& command) {
  sendLine(command.dump());
}

void HostProcess::sendLine(const std::string& line) {
  if (in_ < 0) return;
  std::string text = line + "\n";
  [[maybe_unused]] auto n = ::write(in_, text.data(), text.size());
}

void HostProcess::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// The predicate runs with mutex_ held, so it must not call lines() or lineCount(). The index
// survives wake-ups, so a line is tested once, and lines that arrive right at the deadline are
// still examined.
std::optional<nlohmann::json> HostProcess::waitFor(const Predicate& predicate,
                                                   std::chrono::milliseconds timeout,
                                                   std::size_t from) {
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t i = from;
  while (true) {
    for (; i < lines_.size(); ++i)
      if (predicate(lines_[i])) return lines_[i];
    if (ended_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && i >= lines_.size())
      return std::nullopt;
  }
}

std::optional<nlohmann::json> HostProcess::waitForLog(const std::string& text,
                                                      std::chrono::milliseconds timeout) {
  return waitFor(
      [&](const nlohmann::json& j) {
        return j.value("event", "") == "log" && j.value("text", "") == text;
      },
      timeout);
}

std::optional<nlohmann::json> HostProcess::command(const nlohmann::json& command,
                                                   std::chrono::milliseconds timeout) {
  // Taken before sending, so a quick reply is not missed and an older reply to the same command
  // does not match.
  std::size_t from = lineCount();
  send(command);
  std::string name = command.value("cmd", "");
  return waitFor(
      [&](const nlohmann::json& j) {
        return (j.value("event", "") == "reply" && j.value("cmd", "") == name) ||
               j.value("event", "") == "error";
      },
      timeout, from);
}

std::string HostProcess::eval(const std::string& script) {
  auto reply = command({{"cmd", "eval"}, {"script", script}});
  if (!reply) return "<no reply>";
  // A failed evaluation says why, for the message of the test that expected a value.
  if (!reply->contains("result"))
    return "<no result: " + reply->value("error", reply->dump()) + ">";
  return reply->value("result", std::string("<no result>"));
}

std::vector<nlohmann::json> HostProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t HostProcess::lineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::size_t HostProcess::countLines(const Predicate& predicate, std::size_t from) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (std::size_t i = from; i < lines_.size(); ++i) n += predicate(lines_[i]);
  return n;
}

std::optional<nlohmann::json> HostProcess::lastLine(const Predicate& predicate,
                                                    std::size_t from) const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = lines_.size(); i > from; --i)
    if (predicate(lines_[i - 1])) return lines_[i - 1];
  return std::nullopt;
}

std::optional<int> HostProcess::waitForExit(std::chrono::milliseconds timeout) {
  // A child can be reaped once, so its status is kept for later calls.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Death by signal is reported as in a shell: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::string HostProcess::standardError() const {
  std::ifstream in(errFile_);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool processAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program name stands in parentheses and may itself contain them, as in `12 (a) b) S 1`. The
  // last one ends it, and the state letter follows a space.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::vector<pid_t> processesMentioning(const std::string& needle) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    const std::string cmdline = process_ledger::procFile(pid, "cmdline");
    if (cmdline.find(needle) != std::string::npos && processAlive(pid)) found.push_back(pid);
  }
  return found;
}

namespace {
struct Child {
  pid_t pid = 0;
  char state = '?';
};
std::vector<Child> childrenOf(pid_t parent) {
  std::vector<Child> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const std::string stat = process_ledger::procFile(pid, "stat");
    // pid (comm) state ppid ...: the name may hold spaces and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = '?';
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) found.push_back({pid, state});
  }
  return found;
}
}  // namespace

pid_t browserProcessOf(pid_t host) {
  for (const auto& child : childrenOf(host)) {
    const std::string cmdline = process_ledger::procFile(child.pid, "cmdline");
    if (child.state != 'Z' && cmdline.find("--remote-debugging-pipe") != std::string::npos &&
        cmdline.find("--type=") == std::string::npos)
      return child.pid;
  }
  return 0;
}

std::size_t endedChildrenOf(pid_t parent) {
  std::size_t n = 0;
  for (const auto& child : childrenOf(parent)) n += child.state == 'Z';
  return n;
}
