#include "host/webkit/HeadlessSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/foundation/LineRead.h"

namespace {

using Clock = std::chrono::steady_clock;

// The child leads a process group of its own, so that ending the group ends whatever it started.
void ownGroup(gpointer) {
  ::setpgid(0, 0);
}

// The programs print a display number or a bus address: short lines.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
  return ns::readLineWithin(fd, deadline, 1024);
}

GObjectRef<GSubprocessLauncher> launcher(GSubprocessFlags flags) {
  auto l = GObjectRef<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(flags));
  g_subprocess_launcher_set_child_setup(l.get(), ownGroup, nullptr, nullptr);
  // Nothing it starts talks to a bus or display it did not make.
  g_subprocess_launcher_unsetenv(l.get(), "DISPLAY");
  g_subprocess_launcher_setenv(l.get(), "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", TRUE);
  return l;
}

}  // namespace

Result<std::shared_ptr<HeadlessSession>> HeadlessSession::start(const Options& options) {
  auto session = std::make_shared<HeadlessSession>(Token{});
  if (auto why = session->startDisplay(options); !why.empty())
    return Result<std::shared_ptr<HeadlessSession>>::failure(why);
  if (auto why = session->startBus(options); !why.empty())
    return Result<std::shared_ptr<HeadlessSession>>::failure(why);
  return Result<std::shared_ptr<HeadlessSession>>::success(std::move(session));
}

HeadlessSession::~HeadlessSession() {
  // The bus first: its clients are gone by now, and the display outlives whatever drew on it.
  end(bus_);
  end(xvfb_);
  std::error_code ignored;
  if (!busFolder_.empty()) std::filesystem::remove_all(busFolder_, ignored);
}

std::string HeadlessSession::startDisplay(const Options& options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe for the display";
  auto l = launcher(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  constexpr int kChildFd = 3;
  g_subprocess_launcher_take_fd(l.get(), fds[1], kChildFd);  // closed here once spawned
  std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  std::string fd = std::to_string(kChildFd);
  const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),     "-nolisten", "tcp",
                        "-screen", "0",          screen.c_str(), "-noreset",  nullptr};
  GErrorRef error;
  xvfb_ = GObjectRef<GSubprocess>::adopt(g_subprocess_launcher_spawnv(l.get(), argv, error.out()));
  l.reset();
  if (!xvfb_) {
    ::close(fds[0]);
    return "cannot start Xvfb: " + error.message();
  }
  auto line = readLine(fds[0], Clock::now() + options.startTimeout);
  ::close(fds[0]);
  if (!line || line->empty() || line->find_first_not_of("0123456789") != std::string::npos)
    return "Xvfb reported no display";
  display_ = ":" + *line;
  return {};
}

std::string HeadlessSession::startBus(const Options& options) {
  char pattern[] = "/tmp/corvel-webkit-bus-XXXXXX";
  if (!::mkdtemp(pattern)) return "no folder for the session bus";
  busFolder_ = pattern;
  auto config = busFolder_ / "session.conf";
  {
    // No service folders: nothing is started on demand, so what runs on the bus is what the
    // engine and its web processes are.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << busFolder_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
           "<allow user=\"*\"/>"
           "</policy></busconfig>\n";
    if (!out) return "cannot write the session bus's configuration";
  }
  auto l = launcher(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  std::string configArg = "--config-file=" + config.string();
  const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork",
                        "--nopidfile", "--print-address", nullptr};
  GErrorRef error;
  bus_ = GObjectRef<GSubprocess>::adopt(g_subprocess_launcher_spawnv(l.get(), argv, error.out()));
  if (!bus_) return "cannot start dbus-daemon: " + error.message();
  auto* out = g_subprocess_get_stdout_pipe(bus_.get());
  int fd = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(out));
  auto line = readLine(fd, Clock::now() + options.startTimeout);
  if (!line || line->rfind("unix:", 0) != 0) return "dbus-daemon printed no address";
  busAddress_ = *line;
  return {};
}

pid_t HeadlessSession::pidOf(const GObjectRef<GSubprocess>& process) {
  const char* id = process ? g_subprocess_get_identifier(process.get()) : nullptr;
  return id ? static_cast<pid_t>(std::atol(id)) : -1;
}

void HeadlessSession::end(GObjectRef<GSubprocess>& process) {
  pid_t pid = pidOf(process);
  if (pid > 0) {
    ::kill(-pid, SIGTERM);
    // Time to clean up as it ends (Xvfb removes its socket and lock file); GLib reaps it.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (pidOf(process) > 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(-pid, SIGKILL);  // what is left of its group
    if (pidOf(process) > 0) g_subprocess_wait(process.get(), nullptr, nullptr);
  }
  process.reset();
}
