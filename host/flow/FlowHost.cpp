#include "host/flow/FlowHost.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/foundation/BoundedJSON.h"

namespace {

// The runner's environment with `overrides` in place of the variables of the same names; made
// before the fork, since the child may not allocate.
std::vector<std::string> childEnvironment(const FlowHost::Environment& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view variable(*entry);
    const auto name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides) replaced = replaced || name == key;
    if (!replaced) out.emplace_back(variable);
  }
  for (const auto& [key, value] : overrides) out.push_back(key + "=" + value);
  return out;
}

}  // namespace

Result<std::unique_ptr<FlowHost>> FlowHost::start(const std::filesystem::path& executable,
                                                  const std::vector<std::string>& args,
                                                  const std::filesystem::path& errorFile,
                                                  const Environment& environment) {
  using R = Result<std::unique_ptr<FlowHost>>;
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) return R::failure("no pipe for the host");
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]), ::close(toChild[1]);
    return R::failure("no pipe for the host");
  }
  std::vector<std::string> all{executable.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto variables = childEnvironment(environment);
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  int errFd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Its own process group, so that it and its browser end together; and it ends when the
    // runner does, even when the runner is killed.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    if (errFd >= 0) ::dup2(errFd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (errFd >= 0) ::close(errFd);
  if (pid < 0) {
    ::close(toChild[1]), ::close(fromChild[0]);
    return R::failure("cannot start the host");
  }
  std::unique_ptr<FlowHost> host(new FlowHost());
  host->pid_ = pid;
  host->in_ = toChild[1];
  host->out_ = fromChild[0];
  host->errorFile_ = errorFile;
  host->reader_ = std::thread([h = host.get()] { h->readLoop(); });
  return R::success(std::move(host));
}

FlowHost::~FlowHost() {
  // The order matters: once the host has ended, the reader meets the end of its output and can be
  // joined, and out_ is closed only when nobody reads from it.
  quit(std::chrono::seconds(15));
  if (in_ >= 0) ::close(in_);
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) ::close(out_);
}

void FlowHost::readLoop() {
  try {
    std::string buffer;
    char chunk[65536];
    bool skipping = false;  // inside a line past the bound
    while (true) {
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (skipping) {
          skipping = false;
          continue;
        }
        auto parsed = ns::parseJSON(line);
        if (!parsed.is_object()) continue;
        Line kept{Clock::now(), std::make_shared<const nlohmann::json>(std::move(parsed))};
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(kept));
        changed_.notify_all();
      }
      if (buffer.size() > kMaxLineBytes) {
        buffer.clear();
        skipping = true;
      }
    }
  } catch (const std::exception&) {
    // What was read stays; the flow sees the end of the output.
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void FlowHost::send(const nlohmann::json& command) {
  if (in_ < 0) return;
  // Without indentation the dump has no line breaks, so one command is one line. Invalid UTF-8 is
  // replaced instead of throwing.
  std::string text = command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(in_, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A failed write drops the rest of the command. This relies on SIGPIPE being ignored, as
    // FlowCommand::run() does, or writing to an ended host would end the runner.
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::optional<std::size_t> FlowHost::waitFor(const Predicate& predicate, Clock::time_point deadline,
                                             std::size_t from) {
  // The predicate runs with this lock held, so it must not call line(), lines() or lineCount(),
  // which take it again.
  std::unique_lock lock(mutex_);
  std::size_t i = from;
  while (true) {
    for (; i < lines_.size(); ++i)
      if (predicate(i, *lines_[i].json)) return i;
    // Tested after the scan, so the last lines printed before the end still count.
    if (ended_) return std::nullopt;
    // If lines arrived just as the time ran out, the loop goes round once more to test them.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && i >= lines_.size())
      return std::nullopt;
  }
}

FlowHost::JSON FlowHost::command(const nlohmann::json& command, std::chrono::milliseconds timeout) {
  // Counted before sending, so that a very quick reply is not missed and an older one is not taken
  // for it.
  std::size_t from = lineCount();
  send(command);
  const std::string name = command.value("cmd", "");
  auto found = waitFor(
      [&](std::size_t, const nlohmann::json& j) {
        const std::string event = j.value("event", "");
        // An error event ends the wait whichever command caused it, so callers must look at the
        // event of what they get. A timeout gives null.
        return (event == "reply" && j.value("cmd", "") == name) || event == "error";
      },
      Clock::now() + timeout, from);
  return found ? line(*found) : nullptr;
}

FlowHost::JSON FlowHost::line(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < lines_.size() ? lines_[index].json : nullptr;
}

std::vector<FlowHost::Line> FlowHost::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t FlowHost::lineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

bool FlowHost::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::optional<int> FlowHost::quit(std::chrono::milliseconds timeout) {
  // Once the status is known the process has been reaped and its id may be reused, so it must not
  // be signalled again.
  if (pid_ <= 0 || status_) return status_;
  send({{"cmd", "quit"}});
  // The negative id reaches the whole process group, and the plain one covers a host that is not
  // in its own group. The second wait reaps it.
  if (!waitForExit(timeout)) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    waitForExit(std::chrono::seconds(5));
  }
  return status_;
}

std::optional<int> FlowHost::waitForExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // An exit code of 3 gives 3; an end by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string FlowHost::errorTail() const {
  std::ifstream in(errorFile_, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > 2000) text = text.substr(text.size() - 2000);
  return text;
}
