#pragma once
// The host program on a test bundle, driven through its JSON console as a script would: the
// bundle, the page it starts on and the waits the end-to-end tests of this area share.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/HostProcess.h"

namespace host_e2e {

namespace fs = std::filesystem;
using nlohmann::json;

// Replaces the file's whole content and creates missing parent folders. Binary mode keeps the
// bytes exactly as given.
inline void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A port that nothing listens on: bound once, then closed.
inline int closedPort() {
  // The address starts zeroed, so the port is 0 and the system picks a free one. getsockname then
  // tells which, in network byte order, hence the ntohs.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// shell.js comes first because callPlugin uses its shell object. Entries in events have forms such
// as "ok:echo:..." and "fail:echo:...", which the tests search by prefix. fetchText blocks until
// its request is finished, so one eval can return the answer.
inline const char* const kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="shell.js"></script>
<script>
  window.events = [];
  window.loadError = function () { events.push('loadError'); };
  window.handleOpenURL = function (url) { events.push('handleOpenURL:' + url); };
  document.addEventListener('deviceready', function () { events.push('deviceready'); });
  document.addEventListener('receivedLocalNotification', function (e) {
    events.push('received:' + e.notificationId);
  });
  window.callPlugin = function (service, action, args) {
    shell.exec(function (r) { events.push('ok:' + action + ':' + JSON.stringify(r)); },
               function (r) { events.push('fail:' + action + ':' + JSON.stringify(r)); },
               service, action, args);
  };
  window.fetchText = function (path) {
    var x = new XMLHttpRequest(); x.open('GET', path, false); x.send();
    return x.status + ':' + x.responseText;
  };
</script></head><body><h1>test bundle</h1></body></html>)";

class HostEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time in separate folders.
    root_ = fs::temp_directory_path() /
            ("corvel-e2e-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run left behind and also lets a test call SetUp again for a clean
    // bundle.
    fs::remove_all(root_);
    bundle_ = root_ / "bundle";
    device_ = root_ / "device";
    write(bundle_ / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.corvel.e2e</string>
<key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>)");
    // Plugins holds both forms of entry, a dictionary with a class and an onload flag and a plain
    // class name. The lookup address is on the loopback interface, so it does not lead to a real
    // store.
    write(bundle_ / "Settings.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Plugins</key><dict>
<key>LocalNotification</key><dict><key>class</key><string>LocalNotification</string><key>onload</key><true/></dict>
<key>NotificationPlugin</key><string>NotificationPlugin</string>
<key>SMSMsgPlugin</key><string>SMSMsgPlugin</string></dict>
<key>ShareAppKey</key><string>0123456789abcdef01234567</string>
<key>StoreLookupURL</key><string>http://127.0.0.1:9/lookup?id=123456789</string></dict></plist>)");
    write(bundle_ / "www" / "index.html", kPage);
    // The page runs the shell.js of the source tree, so the tests exercise the script that belongs
    // to the app.
    fs::copy_file(fs::path(CORVEL_SOURCE_DIR) / "app" / "www" / "shell.js",
                  bundle_ / "www" / "shell.js");
  }
  // Adds settings (property-list XML of keys and values) to the bundle's Settings.plist.
  void addSettings(const std::string& keysAndValues) {
    std::ifstream in(bundle_ / "Settings.plist", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searching from the end finds the close of the outermost dictionary, so the new keys land
    // beside Plugins and not inside it. This must happen before the host starts.
    text.insert(text.rfind("</dict></plist>"), keysAndValues);
    write(bundle_ / "Settings.plist", text);
  }
  void TearDown() override {
    // The host must be gone first, or it could still write into the folders while they are being
    // deleted.
    host_.reset();
    fs::remove_all(root_);
  }

  HostProcess& start(std::vector<std::string> extra = {}) {
    host_ = std::make_unique<HostProcess>(CORVEL_BINARY,
                                          HostProcess::consoleArguments(bundle_, device_, extra));
    return *host_;
  }
  // Starts the host and waits until the start page has loaded and the page is ready.
  HostProcess& startLoaded() {
    auto& h = start();
    EXPECT_TRUE(h.waitForLog("didFinish: http://app.localhost/index.html; stillLoading:YES"))
        << h.standardError();
    EXPECT_TRUE(h.waitFor(
        [](const json& j) { return j.value("event", "") == "splash" && !j.value("shown", true); }));
    EXPECT_TRUE(waitForPage(h, "events.indexOf('deviceready') >= 0"));
    return h;
  }
  // The host's log so far, one line each, for a failure's message.
  static std::string logText(HostProcess& h) {
    std::string text;
    for (const auto& line : h.lines())
      if (line.value("event", "") == "log") text += line.value("text", "") + "\n";
    return text;
  }
  static bool waitForPage(HostProcess& h, const std::string& condition,
                          std::chrono::milliseconds timeout = kLoadedMachineWait) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (h.eval("String(!!(" + condition + "))") == "true") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Reloads the page as a person would and waits until it has loaded again.
  static void reload(HostProcess& h) {
    const std::size_t from = h.lineCount();
    h.eval("location.reload(); 1");
    ASSERT_TRUE(h.waitFor(
        [](const json& j) {
          return j.value("event", "") == "log" &&
                 j.value("text", "") ==
                     "didFinish: http://app.localhost/index.html; stillLoading:YES";
        },
        kLoadedMachineWait, from));
    ASSERT_TRUE(waitForPage(h, "document.readyState == 'complete'"));
  }
  static std::size_t logged(const HostProcess& h, const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : h.lines())
      n += line.value("event", "") == "log" && line.value("text", "") == text;
    return n;
  }
  // Waits until the log has said `text` at least `count` times.
  static bool waitForLogged(HostProcess& h, const std::string& text, std::size_t count,
                            std::chrono::milliseconds timeout = kLoadedMachineWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t from = h.lineCount();
      if (logged(h, text) >= count) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return false;
      h.waitFor(
          [&text](const json& j) {
            return j.value("event", "") == "log" && j.value("text", "") == text;
          },
          left, from);
    }
  }
  static std::string imageSize(HostProcess& h, const std::string& id) {
    const std::string image = "document.getElementById('" + id + "')";
    return h.eval(image + ".naturalWidth + 'x' + " + image + ".naturalHeight");
  }
  // The start page with these images added (ids i0, i1, ...).
  void writePageWithImages(const std::vector<std::string>& urls) {
    std::string page = kPage;
    std::string images;
    for (std::size_t i = 0; i < urls.size(); ++i)
      images += "<img id='i" + std::to_string(i) + "' src='" + urls[i] + "'>";
    page.replace(page.find("</body>"), 0, images);
    write(bundle_ / "www" / "index.html", page);
  }

  // bundle_ and device_ lie inside root_, so deleting root_ removes both.
  fs::path root_, bundle_, device_;
  std::unique_ptr<HostProcess> host_;
};

}  // namespace host_e2e
