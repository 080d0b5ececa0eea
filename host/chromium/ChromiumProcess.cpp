#include "host/chromium/ChromiumProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The pages a browser starts on (see isStartPage).
constexpr const char* kHeadlessStart = "about:blank";
constexpr const char* kWindowStart = "data:text/html,<title></title>";

// Moves a descriptor above 4 so that the dup2 onto 3 and 4 in the child cannot clobber it.
int above4(int fd) {
  if (fd > 4) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 5);
  ::close(fd);
  return moved;
}

}  // namespace

std::filesystem::path ChromiumProcess::defaultExecutable() {
  if (const char* env = std::getenv("CORVEL_CHROMIUM"); env && *env) return env;
  return "/usr/lib/chromium/chromium";
}

std::filesystem::path ChromiumProcess::windowlessExecutable(const std::filesystem::path& shell) {
  if (const char* env = std::getenv("CORVEL_CHROMIUM"); env && *env) return env;
  return ::access(shell.c_str(), X_OK) == 0 ? shell : std::filesystem::path();
}

std::vector<std::string> ChromiumProcess::arguments(const Options& options) {
  std::vector<std::string> args;
  if (options.headless) args.push_back("--headless=new");
  // The sandbox needs user namespaces that root does not get; anyone else keeps it.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  // LocalNetworkAccessChecks stays off, so a page can reach loopback ports. The app's page is
  // served by the host and so counts as public, and with the checks on every request of it that
  // goes on to a loopback or local address fails (an image the routing cache does not answer yet,
  // a fetch, a frame): every request to a web developer's own server on this machine or the local
  // network, and to the loopback servers that the end-to-end tests stand up in place of the web
  // (measured: the routed images' first load, the network's answers and the frames of another
  // origin all fail in those tests with the checks on).
  for (const char* flag :
       {"--disable-gpu", "--disable-quic", "--no-first-run", "--no-default-browser-check",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-auto-reload", "--disable-breakpad", "--disable-domain-reliability",
        "--disable-client-side-phishing-detection", "--metrics-recording-only",
        "--password-store=basic", "--use-mock-keychain", "--optimization-guide-performance-class=7",
        "--disable-features=LocalNetworkAccessChecks,MediaRouter,OptimizationHints,Translate",
        "--remote-debugging-pipe"})
    args.emplace_back(flag);
  args.push_back("--user-data-dir=" + options.profileFolder.string());
  // The crash handlers keep their database with the profile rather than in the home folder. (The
  // switch that turns them off makes this version's network service crash at start.)
  args.push_back("--crash-dumps-dir=" + (options.profileFolder / "Crashpad").string());
  if (!options.headless) {
    args.push_back("--test-type");
    args.push_back("--window-size=" + std::to_string(options.windowWidth) + "," +
                   std::to_string(options.windowHeight));
    if (!options.windowClass.empty()) args.push_back("--class=" + options.windowClass);
  }
  for (const auto& flag : options.extraFlags) args.push_back(flag);
  // A visible window opens as an app window on an empty page: a tabbed window would show a
  // toolbar, and the real page must wait until the hooks are set.
  args.push_back(options.headless ? std::string(kHeadlessStart)
                                  : std::string("--app=") + kWindowStart);
  return args;
}

bool ChromiumProcess::isStartPage(const std::string& url) {
  return url == kHeadlessStart || url == kWindowStart;
}

Result<std::unique_ptr<ChromiumProcess>> ChromiumProcess::launch(const Options& options) {
  auto fail = [](const std::string& why) {
    return Result<std::unique_ptr<ChromiumProcess>>::failure(why);
  };
  std::filesystem::path exe = options.executable.empty() ? defaultExecutable() : options.executable;
  if (::access(exe.c_str(), X_OK) != 0)
    return fail("Chromium not found at " + exe.string() +
                " (install it with scripts/install-deps.sh or set CORVEL_CHROMIUM)");
  std::error_code ec;
  std::filesystem::create_directories(options.profileFolder, ec);
  if (ec) return fail("cannot create the browser profile " + options.profileFolder.string());

  int toBrowser[2], fromBrowser[2];
  if (::pipe2(toBrowser, O_CLOEXEC) != 0) return fail("cannot create a pipe");
  if (::pipe2(fromBrowser, O_CLOEXEC) != 0) {
    ::close(toBrowser[0]);
    ::close(toBrowser[1]);
    return fail("cannot create a pipe");
  }
  int childRead = above4(toBrowser[0]), childWrite = above4(fromBrowser[1]);
  int logFd = -1;
  if (!options.logFile.empty()) {
    std::filesystem::create_directories(options.logFile.parent_path(), ec);
    logFd = ::open(options.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (logFd < 0) logFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  logFd = above4(logFd);
  int nullIn = above4(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  // Everything the child needs is built before fork: only async-signal-safe calls follow it.
  std::vector<std::string> args = arguments(options);
  args.insert(args.begin(), exe.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(nullIn, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    ::dup2(childRead, 3);
    ::dup2(childWrite, 4);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(childRead);
  ::close(childWrite);
  ::close(logFd);
  ::close(nullIn);
  if (pid < 0) {
    ::close(toBrowser[1]);
    ::close(fromBrowser[0]);
    return fail(std::string("cannot start Chromium: ") + std::strerror(errno));
  }
  // Also set here, so a kill of the group cannot race the child's own setpgid.
  ::setpgid(pid, pid);
  std::unique_ptr<ChromiumProcess> process(new ChromiumProcess());
  process->pid_ = pid;
  process->executable_ = std::filesystem::canonical(exe, ec);
  process->commandFd_ = toBrowser[1];
  process->replyFd_ = fromBrowser[0];
  return Result<std::unique_ptr<ChromiumProcess>>::success(std::move(process));
}

ChromiumProcess::~ChromiumProcess() {
  if (commandFd_ >= 0) ::close(commandFd_);
  if (replyFd_ >= 0) ::close(replyFd_);
  if (!hasExited()) {
    kill();
    waitForExit(std::chrono::seconds(5));
  }
  reapGroup();
}

int ChromiumProcess::takeCommandFd() {
  return std::exchange(commandFd_, -1);
}
int ChromiumProcess::takeReplyFd() {
  return std::exchange(replyFd_, -1);
}

bool ChromiumProcess::hasExited() {
  if (exited_ || pid_ < 0) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) exited_ = true;
  return exited_;
}

bool ChromiumProcess::waitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!hasExited()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The helpers leave with the browser; give them the same time to go before ending them.
  while (::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    reapGroup();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::kill(-pid_, 0) == 0) ::kill(-pid_, SIGKILL);
  reapGroup();
  return true;
}

void ChromiumProcess::kill() {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

void ChromiumProcess::reapGroup() {
  if (pid_ <= 0) return;
  // Members of the browser's group, including helpers reparented to us as the subreaper.
  while (::waitpid(-pid_, nullptr, WNOHANG) > 0) {
  }
  // The crash handlers start a session of their own; orphaned, they come to us as the
  // subreaper. They are ours when they run our executable, and go once the browser has gone.
  if (!exited_) return;
  forEachChild([this](pid_t child, char state, const std::filesystem::path& entry) {
    std::error_code exeError;
    auto exe = std::filesystem::read_symlink(entry / "exe", exeError);
    if (state != 'Z' && (exeError || exe != executable_)) return;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  });
}

int ChromiumProcess::reapEndedChildren() {
  int reaped = 0;
  forEachChild([&reaped](pid_t child, char state, const std::filesystem::path&) {
    if (state == 'Z' && ::waitpid(child, nullptr, WNOHANG) == child) ++reaped;
  });
  return reaped;
}

void ChromiumProcess::forEachChild(
    const std::function<void(pid_t, char, const std::filesystem::path&)>& visit) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t child = static_cast<pid_t>(std::stol(name));
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) visit(child, state, entry.path());
  }
}
