// Launch from a notification through D-Bus activation: the app's notification goes to a shell that
// keeps it past the app's life (a stand-in owning org.gtk.Notifications, as GNOME Shell does), the
// app quits, and the shell's activation of it makes the bus start the app (its service file names
// the built corvel), whose page gets the notification through `ready`. A malformed activation
// starts the app without one, with one log line; so does a well-formed one that is not a
// notification the app delivered, and the running app opens nothing for it.
//
// The app started by the bus has no terminal: its console reads a FIFO the test writes and writes
// a file the test reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BusPeer.h"
#include "platform/foundation/BoundedJSON.h"
#include "support/HostProcess.h"
#include "support/PrivateBus.h"
#include "support/VirtualDisplay.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Checks that activating a kept notification over D-Bus starts the app anew and hands that
// notification to its page, and that malformed activations are refused. The fixture builds a
// private display, bus, service file and bundle copy, and plays the shell on the bus, storing what
// AddNotification brings in kept_. A first run leaves a notification there and quits; activate()
// then calls the app's bus name, which makes the bus run the service file. The console's FIFO has
// to exist before that call, and the app's name has to be free, or no new process starts.
constexpr const char* kAppId = "com.corvel.mobile";
// The object path GApplication derives from the application id: dots become slashes, with one in
// front.
constexpr const char* kAppPath = "/com/corvel/mobile";
constexpr const char* kShellXML = R"(<node><interface name="org.gtk.Notifications">
  <method name="AddNotification"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="a{sv}" direction="in"/></method>
  <method name="RemoveNotification"><arg type="s" direction="in"/><arg type="s" direction="in"/>
  </method>
</interface></node>)";

// What the shell was given for one notification.
struct Kept {
  std::string app, id, body, action;
  GVariant* target = nullptr;  // owned by the fixture
};

// The app as the bus started it: its console through a FIFO and a file.
class ActivatedConsole {
 public:
  ActivatedConsole(fs::path input, fs::path output, fs::path errors)
      : output_(std::move(output)), errors_(std::move(errors)) {
    ::mkfifo(input.c_str(), 0600);
    // Read and write: the open does not wait for the app, and the app never sees the end of it.
    fd_ = ::open(input.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~ActivatedConsole() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::vector<json> lines() const {
    std::vector<json> out;
    std::ifstream in(output_);
    std::string line;
    while (std::getline(in, line)) {
      auto j = ns::parseJSON(line);
      if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
  }
  std::optional<json> waitFor(const std::function<bool(const json&)>& accept,
                              std::chrono::milliseconds timeout, std::size_t from = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      auto all = lines();
      for (std::size_t i = from; i < all.size(); ++i)
        if (accept(all[i])) return all[i];
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }
  std::optional<json> command(const json& command) {
    const std::size_t from = lines().size();
    const std::string line = command.dump() + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return std::nullopt;
    const std::string name = command.value("cmd", "");
    return waitFor(
        [&](const json& j) {
          return j.value("event", "") == "reply" && j.value("cmd", "") == name;
        },
        kLoadedMachineWait, from);
  }
  std::string eval(const std::string& script) {
    auto reply = command({{"cmd", "eval"}, {"script", script}});
    if (!reply || !reply->contains("result")) return {};
    const auto& result = reply->at("result");
    return result.is_string() ? result.get<std::string>() : result.dump();
  }
  // The log lines that hold `text`, from where it begins: the console's log events, and standard
  // error for a run whose log is not the console's.
  std::vector<std::string> logged(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& j : lines()) {
      const std::string line = j.value("event", "") == "log" ? j.value("text", "") : "";
      if (auto at = line.find(text); at != std::string::npos) out.push_back(line.substr(at));
    }
    std::ifstream in(errors_);
    std::string line;
    while (std::getline(in, line))
      if (auto at = line.find(text); at != std::string::npos) out.push_back(line.substr(at));
    return out;
  }

 private:
  fs::path output_, errors_;
  int fd_ = -1;
};

class ActivationEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs apart; a directory left under the same name is
    // cleared first.
    root_ = fs::temp_directory_path() /
            ("corvel-activation-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "services");
    fs::create_directories(root_ / "home");
    bundle_ = root_ / "bundle";
    // The bundle is copied so that its settings can be changed without touching the source tree.
    fs::copy(fs::path(CORVEL_SOURCE_DIR) / "app", bundle_, fs::copy_options::recursive);
    std::ifstream in(bundle_ / "Settings.plist");
    std::stringstream text;
    text << in.rdbuf();
    // The settings were read in full above, because opening the file for writing empties it. The
    // store address is pointed at the local machine, so a run does not depend on the store.
    std::ofstream(bundle_ / "Settings.plist") << std::regex_replace(
        text.str(), std::regex("https://store\\.corvel\\.example"), "http://127.0.0.1:9");
    ASSERT_TRUE(desktop_.ready()) << desktop_.error();
    // The service file as the install writes it, with the built binary, a test bundle and
    // device, and the console through files.
    std::ofstream(root_ / "services" / (std::string(kAppId) + ".service"))
        << "[D-BUS Service]\nName=" << kAppId << "\nExec=/bin/sh -c 'echo $$ > "
        << (root_ / "activated.pid").string() << "; exec " << CORVEL_BINARY
        << " --desktop --gapplication-service --json --bundle " << bundle_.string() << " --device "
        << (root_ / "device").string() << " <" << (root_ / "console").string() << " >"
        << (root_ / "activated.jsonl").string() << " 2>" << (root_ / "activated.err").string()
        << "'\n";
    // The service file is already in the directory when the bus starts with it.
    bus_ = std::make_unique<PrivateBus>(PrivateBus::Kind::Session, root_ / "services");
    shell_ = std::make_unique<BusPeer>(bus_->address());
    // What a desktop session gives the services its bus starts, and what the first run gets.
    std::vector<std::string> environment = {
        "DISPLAY=" + desktop_.display(),
        "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(),
        "HOME=" + (root_ / "home").string(),
        "XDG_DATA_HOME=" + (root_ / "data").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_CACHE_HOME=" + (root_ / "cache").string(),
        "XDG_CURRENT_DESKTOP=",
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    if (const char* chromium = std::getenv("CORVEL_CHROMIUM"))
      environment.push_back(std::string("CORVEL_CHROMIUM=") + chromium);
    GVariantBuilder variables;
    g_variant_builder_init(&variables, G_VARIANT_TYPE("a{ss}"));
    // Each entry is split at its first '=', since a bus address has '=' signs of its own that must
    // stay in the value. It goes to the bus's variables and also into this process, from which the
    // first run inherits it.
    for (const auto& entry : environment) {
      auto eq = entry.find('=');
      g_variant_builder_add(&variables, "{ss}", entry.substr(0, eq).c_str(),
                            entry.substr(eq + 1).c_str());
      ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    // Services started by the bus get their variables from the bus. Without this call the
    // activated app would not be told of the virtual display or the test's home directories.
    GVariant* reply =
        shell_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "UpdateActivationEnvironment", g_variant_new("(a{ss})", &variables));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    // The name is served before any app runs, so the first run finds a shell to give its
    // notification to.
    ASSERT_TRUE(shell_->serve("org.gtk.Notifications", "/org/gtk/Notifications", kShellXML,
                              [this](const std::string& method, GVariant* parameters) {
                                return shellCalled(method, parameters);
                              }));
  }
  // Googletest calls this even when an ASSERT in SetUp failed, so the pid file may be missing and
  // the pointers may be null. The app is stopped while the bus it is connected to is still up.
  void TearDown() override {
    first_.reset();
    console_.reset();
    // An activated app that did not quit goes now (and its browser with it).
    std::ifstream pidFile(root_ / "activated.pid");
    // The service's shell writes its own process id and then uses exec, which keeps the id, so the
    // file names the app itself.
    pid_t pid = 0;
    // The check for a positive id matters: kill() with 0 or a negative number signals a whole
    // group of processes.
    if (pidFile >> pid && pid > 0 && processAlive(pid)) {
      ::kill(pid, SIGTERM);
      // Up to 100 waits of 100 ms, about ten seconds to end by itself before SIGKILL.
      for (int i = 0; i < 100 && processAlive(pid); ++i) std::this_thread::sleep_for(100ms);
      if (processAlive(pid)) ::kill(pid, SIGKILL);
    }
    for (auto& k : kept_)
      if (k.target) g_variant_unref(k.target);
    shell_.reset();
    bus_.reset();
    // With an error code, a directory that cannot be removed does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  GVariant* shellCalled(const std::string& method, GVariant* parameters) {
    if (method == "AddNotification") {
      Kept k;
      const char *app = nullptr, *id = nullptr;
      GVariant* fields = nullptr;
      // "&s" lends pointers into `parameters`, so the strings are copied into Kept below, while
      // "@a{sv}" hands over a reference that is released once the fields are read.
      g_variant_get(parameters, "(&s&s@a{sv})", &app, &id, &fields);
      k.app = app;
      k.id = id;
      auto text = [&](const char* key) {
        std::string value;
        // A missing key and a value that is not a string both give null here, and so an empty
        // text.
        if (GVariant* v = g_variant_lookup_value(fields, key, G_VARIANT_TYPE_STRING)) {
          value = g_variant_get_string(v, nullptr);
          g_variant_unref(v);
        }
        return value;
      };
      k.body = text("body");
      k.action = text("default-action");
      // No type is asked for, so a target of any type is kept and the test can check the type
      // itself. The reference returned is released in TearDown.
      k.target = g_variant_lookup_value(fields, "default-action-target", nullptr);
      g_variant_unref(fields);
      kept_.push_back(k);
    }
    return g_variant_new("()");
  }

  // The first run: the page queues a notification, the person goes home, the shell keeps it.
  void keepANotificationFromAnEarlierRun() {
    first_ = std::make_unique<HostProcess>(
        CORVEL_BINARY, std::vector<std::string>{"--json", "--desktop", "--bundle", bundle_.string(),
                                                "--device", (root_ / "device").string()});
    ASSERT_TRUE(
        first_->waitFor([](const json& j) { return j.value("event", "") == "page-loaded"; }, 90s))
        << first_->standardError();
    first_->eval("document.getElementById('nid').value = 'q1'; 1");
    first_->eval("document.getElementById('nmsg').value = 'tea at five'; 1");
    first_->eval("document.querySelector('button[data-action=\"queueNotification\"]').click(); 1");
    bool sent = false;
    for (int i = 0; i < 100 && !sent; ++i) {
      sent = first_->eval(
                 "String(demo.log.indexOf('sent: LocalNotification.queueNotification') "
                 ">= 0)") == "true";
      if (!sent) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(sent) << "the page did not queue its notification";
    auto home = first_->command({{"cmd", "home"}});
    ASSERT_TRUE(home && home->value("state", "") == "background") << (home ? home->dump() : "");
    ASSERT_TRUE(shell_->pumpUntil([&] { return !kept_.empty(); }, 30s))
        << "the shell was given no notification";
    auto quit = first_->command({{"cmd", "quit"}});
    ASSERT_TRUE(quit);
    ASSERT_EQ(first_->waitForExit(kLoadedMachineWait), 0) << first_->standardError();
    first_.reset();
    ASSERT_TRUE(
        shell_->pumpUntil([&] { return !shell_->nameHasOwner(kAppId); }, kLoadedMachineWait));
  }

  // As the shell does when a person activates a notification: the app's action, by its bus
  // name, which the bus starts the app for. The call's error, empty when it was taken.
  std::string activate(GVariant* arguments) {
    std::string error;
    // The app starts while this call is waiting, hence the long limit of 60000 ms.
    GVariant* reply = shell_->call(kAppId, kAppPath, "org.freedesktop.Application",
                                   "ActivateAction", arguments, &error, 60000);
    if (reply) g_variant_unref(reply);
    // A call without a reply or an error text gives "failed", so an empty string means success and
    // nothing else.
    return reply ? std::string() : (error.empty() ? "failed" : error);
  }
  // Builds the arguments of ActivateAction: name, array of parameters, platform data. A null
  // parameter leaves the array empty, and the null at the end makes an empty dictionary. The
  // parameter is wrapped with a reference of its own, so a target from kept_ still belongs to the
  // fixture afterwards.
  static GVariant* actionCall(const std::string& name, GVariant* parameter) {
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    if (parameter) g_variant_builder_add(&parameters, "v", parameter);
    return g_variant_new("(sava{sv})", name.c_str(), &parameters, nullptr);
  }

  // Call this before activate(). The reference holds until the next call or TearDown replaces the
  // console.
  ActivatedConsole& attachConsole() {
    console_ = std::make_unique<ActivatedConsole>(root_ / "console", root_ / "activated.jsonl",
                                                  root_ / "activated.err");
    return *console_;
  }
  bool waitForPage(ActivatedConsole& console) {
    return console.waitFor([](const json& j) { return j.value("event", "") == "page-loaded"; }, 90s)
        .has_value();
  }
  // The page may have loaded before the notification reaches it, so its log is polled. The result
  // is empty if nothing came in 100 tries.
  std::string receivedOnPage(ActivatedConsole& console) {
    std::string seen;
    for (int i = 0; i < 100 && seen.find("receivedLocalNotification") == std::string::npos; ++i) {
      seen = console.eval(
          "window.demo ? demo.log.filter(function (e) { return e.indexOf('receivedLocal') >= 0; "
          "}).join('|') : ''");
      if (seen.empty()) std::this_thread::sleep_for(100ms);
    }
    return seen;
  }
  void quitActivated(ActivatedConsole& console) {
    ASSERT_TRUE(console.command({{"cmd", "quit"}}));
    // Waiting for the name to be released lets the next activation start a new process.
    ASSERT_TRUE(shell_->pumpUntil([&] { return !shell_->nameHasOwner(kAppId); }, 30s));
  }
  std::string activatedErrors() const {
    std::ifstream in(root_ / "activated.err");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root_, bundle_;
  // The display brings no session bus, because the test needs its own, with the service directory.
  VirtualDisplay desktop_{
      {.windowManager = true, .sessionBus = false, .width = 1280, .height = 1024}};
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<BusPeer> shell_;
  std::vector<Kept> kept_;
  std::unique_ptr<HostProcess> first_;
  std::unique_ptr<ActivatedConsole> console_;
};

TEST_F(ActivationEndToEnd, AKeptNotificationActivatedAfterTheAppQuitStartsItWithThatNotification) {
  keepANotificationFromAnEarlierRun();
  ASSERT_FALSE(kept_.empty());
  const Kept& k = kept_.back();
  EXPECT_EQ(k.app, kAppId);
  EXPECT_EQ(k.action, "app.notification");
  EXPECT_NE(k.body.find("tea at five"), std::string::npos) << k.body;
  ASSERT_NE(k.target, nullptr);
  ASSERT_TRUE(g_variant_is_of_type(k.target, G_VARIANT_TYPE_STRING));

  auto& console = attachConsole();
  // The target goes back exactly as the app gave it to the shell; the test checks its type but
  // does not read its content.
  EXPECT_EQ(activate(actionCall("notification", k.target)), "") << activatedErrors();
  ASSERT_TRUE(waitForPage(console)) << activatedErrors();
  const std::string received = receivedOnPage(console);
  // q1 is the id typed into the page in the first run, so finding it here shows that it passed
  // through the shell and into a new process.
  EXPECT_NE(received.find("notificationId=q1"), std::string::npos) << received;
  EXPECT_EQ(console.logged("desktop: launched from notification " + k.id).size(), 1u)
      << activatedErrors();
  EXPECT_TRUE(console.logged("desktop: refused").empty());
  quitActivated(console);
}

TEST_F(ActivationEndToEnd, AMalformedActivationStartsTheAppWithoutANotificationAndOneLogLine) {
  struct Case {
    const char* name;
    GVariant* arguments;  // floating until sent
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"an unknown action", actionCall("quit", g_variant_new_string("{}")),
       "desktop: refused an activation: unknown action \"quit\""},
      {"a parameter of the wrong type", actionCall("notification", g_variant_new_int32(1)),
       "desktop: refused an activation: the notification action's parameter is of type i"},
      {"a huge parameter",
       actionCall("notification", g_variant_new_string(std::string(1 << 20, 'x').c_str())),
       "desktop: refused an activation: the notification action's parameter is 1048576 bytes"},
      {"arguments of the wrong shape", g_variant_new("(s)", "notification"),
       "desktop: refused an activation: an action call with arguments (s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(root_ / "activated.jsonl", ec);
    fs::remove(root_ / "activated.err", ec);
    fs::remove(root_ / "console", ec);
    auto& console = attachConsole();
    EXPECT_NE(activate(c.arguments), "") << "a malformed activation was answered as taken";
    ASSERT_TRUE(waitForPage(console)) << activatedErrors();
    EXPECT_EQ(console.eval("String(window.demo && demo.log.join('|').indexOf('receivedLocal'))"),
              "-1")
        << console.eval("location.href + ' ' + document.readyState") << "\n"
        << [&] {
             std::string all;
             for (const auto& line : console.logged("")) all += line + "\n";
             return all;
           }();
    auto refused = console.logged("desktop: refused an activation: ");
    ASSERT_EQ(refused.size(), 1u) << activatedErrors();
    EXPECT_EQ(refused[0].rfind(c.logged, 0), 0u) << refused[0];
    quitActivated(console);
  }
}

// Anyone on the session bus can ask for the app's action with a notification of their own: a
// made-up one starts the app as from the menu, with one log line, and the running app opens
// nothing for it; the notification the app did deliver still opens.
TEST_F(ActivationEndToEnd, ANotificationTheAppDidNotDeliverOpensNothing) {
  keepANotificationFromAnEarlierRun();
  ASSERT_FALSE(kept_.empty());
  const Kept k = kept_.back();
  ASSERT_TRUE(k.target && g_variant_is_of_type(k.target, G_VARIANT_TYPE_STRING));
  const std::string genuine = g_variant_get_string(k.target, nullptr);
  const json sent = json::parse(genuine);
  auto forged = [&](const std::function<void(json&)>& change) {
    json target = sent;
    change(target);
    return target.dump();
  };
  const json theirs = {{"notificationId", "forged"}};
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a delivery id the app never gave", forged([&](json& t) {
         t["notification"] = "n99";
         t["userInfo"] = theirs;
       })},
      {"no delivery id", json({{"alertBody", "tea at five"}, {"userInfo", theirs}}).dump()},
      {"the delivered id with a user info of its own",
       forged([&](json& t) { t["userInfo"] = theirs; })},
  };
  auto pageReceived = [](ActivatedConsole& console) {
    return console.eval("String(window.demo && demo.log.join('|').indexOf('receivedLocal'))");
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    std::error_code ec;
    for (const char* name : {"activated.jsonl", "activated.err", "console"})
      fs::remove(root_ / name, ec);
    auto& console = attachConsole();
    activate(actionCall("notification", g_variant_new_string(cases[i].second.c_str())));
    ASSERT_TRUE(waitForPage(console)) << activatedErrors();
    EXPECT_EQ(pageReceived(console), "-1");
    auto refused = console.logged("desktop: refused an activation: ");
    ASSERT_EQ(refused.size(), 1u) << activatedErrors();
    EXPECT_NE(refused[0].find("starting as from the menu"), std::string::npos) << refused[0];
    EXPECT_TRUE(console.logged("desktop: launched from notification").empty());
    if (i + 1 < cases.size()) quitActivated(console);
  }
  // The app runs: the same made-up notification opens nothing, the delivered one opens.
  ActivatedConsole& console = *console_;
  activate(actionCall("notification", g_variant_new_string(cases.back().second.c_str())));
  auto nothing = console.waitFor(
      [](const json& j) {
        return j.value("event", "") == "log" &&
               j.value("text", "").find("; nothing to open") != std::string::npos;
      },
      kLoadedMachineWait);
  ASSERT_TRUE(nothing) << activatedErrors();
  EXPECT_EQ(pageReceived(console), "-1");
  EXPECT_EQ(activate(actionCall("notification", g_variant_new_string(genuine.c_str()))), "");
  const std::string received = receivedOnPage(console);
  EXPECT_NE(received.find("notificationId=q1"), std::string::npos) << received;
  EXPECT_EQ(received.find("forged"), std::string::npos) << received;
  EXPECT_EQ(console.logged("desktop: notification " + k.id + " activated").size(), 1u)
      << activatedErrors();
  quitActivated(console);
}

}  // namespace
