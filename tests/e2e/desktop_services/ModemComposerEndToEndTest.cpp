// `corvel --desktop` sending the demo page's text message: the page's request, the composer
// drawn by the app, its Send pressed on the desktop, the message made and sent by a modem manager
// of the test's own on a private system bus, and the app's alert saying what the modem answered.
// The system bus's address is given to the app's process alone.
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopFixture.h"
#include "TestModemManager.h"
#include "e2e/desktop_window/DesktopWindowFixture.h"
#include "support/Deadlines.h"
#include "support/PrivateBus.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ModemComposerEndToEnd : public desktop_e2e::DesktopWindowEndToEnd {
 protected:
  // The app on the test's system bus, its page's bridge ready.
  void startApp() {
    {
      ScopedVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", system_.address());
      ASSERT_FALSE(startPrimary().empty());
    }
    ASSERT_TRUE(
        waitForPage("window.demo && demo.log.indexOf('sent: LocalNotification.ready') >= 0"))
        << host_->standardError();
  }
  bool waitForPage(const std::string& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (host_->eval("String(!!(" + condition + "))") == "true") return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The console's `state` reply: the device's state, and the desktop's services under "desktop".
  json state() {
    auto reply = host_->command({{"cmd", "state"}});
    return reply ? *reply : json::object();
  }
  json modemState() {
    return state().value("desktop", json::object()).value("modem", json::object());
  }
  std::string canSendTextSource() {
    return state().value("settingSources", json::object()).value("canSendText", "");
  }
  bool waitForCanSendText(bool expected) {
    for (int i = 0; i < 200; ++i) {
      auto settings = state().value("state", json::object()).value("settings", json::object());
      if (settings.value("canSendText", !expected) == expected) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Taps the demo page's SMS button; the first event of `kind` after it.
  std::optional<json> tapSendSms(const std::string& kind) {
    const std::size_t from = host_->lineCount();
    host_->eval("document.querySelector('button[data-action=sendSms]').click(); 1");
    return host_->waitFor([&](const json& j) { return j.value("event", "") == kind; },
                          kLoadedMachineWait, from);
  }
  // Presses Send (Alt+S) in the app's composer dialog, as a person would.
  void pressSend() {
    // xdotool's search gives up on a window that goes while it looks (BadWindow): it looks again.
    std::string id;
    VirtualDisplay::Result found;
    for (int attempt = 0; attempt < 5 && id.empty(); ++attempt) {
      found =
          desktop_.run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^New Message$"},
                       {}, kLoadedMachineWait);
      std::istringstream ids(found.out);
      ids >> id;
    }
    ASSERT_FALSE(id.empty()) << "no composer dialog: " << found.err;
    auto activated = desktop_.run({"xdotool", "windowactivate", "--sync", id});
    ASSERT_TRUE(activated.ok()) << activated.err;
    auto pressed = desktop_.run({"xdotool", "key", "--clearmodifiers", "alt+s"});
    ASSERT_TRUE(pressed.ok()) << pressed.err;
  }
  std::vector<std::string> modemLog() const {
    std::vector<std::string> lines;
    for (const auto& line : host_->lines()) {
      const auto text = line.value("text", "");
      if (line.value("event", "") == "log" && text.rfind("modem: ", 0) == 0) lines.push_back(text);
    }
    return lines;
  }

  PrivateBus system_{PrivateBus::Kind::System};
};

TEST_F(ModemComposerEndToEnd, SendGoesOutThroughTheModemAndTheAlertSaysWhatItAnswered) {
  TestModemManager manager(system_.address(), {});
  startApp();
  ASSERT_TRUE(waitForCanSendText(true)) << state().dump();
  EXPECT_EQ(modemState().value("manager", ""), manager.uniqueName());
  EXPECT_EQ(canSendTextSource(), std::string("desktop: modem ") + TestModemManager::kModemPath);

  const struct {
    TestModemManager::Answer send;
    const char* alert;
    std::vector<std::string> numbers;  // the messages made for this send
  } cases[] = {
      {TestModemManager::Answer::Succeed, "发送成功", {"10086", "10010"}},
      // The first refusal ends the send: the second recipient's message is never made.
      {TestModemManager::Answer::Fail, "发送失败", {"10086"}},
  };
  std::size_t made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert);
    manager.setSendAnswer(c.send);
    auto composer = tapSendSms("composer");
    ASSERT_TRUE(composer) << host_->standardError();
    const std::size_t from = host_->lineCount();
    pressSend();
    auto alert =
        host_->waitFor([](const json& j) { return j.value("event", "") == "alert"; }, 30s, from);
    ASSERT_TRUE(alert) << host_->standardError();
    EXPECT_EQ(alert->value("title", ""), "提示信息");
    EXPECT_EQ(alert->value("message", ""), c.alert);

    const auto created = manager.created();
    ASSERT_EQ(created.size(), made + c.numbers.size());
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      EXPECT_EQ(created[made + i].number, c.numbers[i]);
      EXPECT_EQ(created[made + i].text, "see you at 8");
    }
    made = created.size();
    auto pressed = host_->command({{"cmd", "button"}, {"id", alert->at("id")}, {"index", 0}});
    ASSERT_TRUE(pressed && pressed->value("ok", false));
  }
  EXPECT_EQ(manager.sendCalls().size(), 3u);
  const auto modem = modemState();
  EXPECT_EQ(modem.value("sent", 0), 1);
  EXPECT_EQ(modem.value("failed", 0), 1);
}

TEST_F(ModemComposerEndToEnd, WithoutAModemManagerTheDeviceCannotSendTexts) {
  startApp();
  const std::string missing =
      "modem: no modem manager on the system bus; text messages cannot be sent";
  ASSERT_TRUE(waitForLogContaining(missing)) << host_->standardError();
  ASSERT_TRUE(waitForCanSendText(false)) << state().dump();
  const auto modem = modemState();
  EXPECT_FALSE(modem.value("available", true));
  EXPECT_EQ(modem.value("reason", ""), "no modem manager on the system bus");
  // Where the setting comes from says so, and the console's switch does not pretend to turn it.
  EXPECT_EQ(canSendTextSource(), "desktop: no modem (no modem manager on the system bus)");
  auto turned = host_->command({{"cmd", "can-send-text"}, {"on", true}});
  ASSERT_TRUE(turned);
  EXPECT_FALSE(turned->value("ok", true)) << turned->dump();
  EXPECT_NE(turned->value("error", "").find("desktop: no modem"), std::string::npos)
      << turned->dump();
  EXPECT_TRUE(waitForCanSendText(false)) << state().dump();

  // The page's request meets the app's own check: no composer, the failure alert.
  const std::size_t from = host_->lineCount();
  auto alert = tapSendSms("alert");
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->value("message", ""), "发送失败");
  EXPECT_FALSE(
      host_->waitFor([](const json& j) { return j.value("event", "") == "composer"; }, 0ms, from));
  EXPECT_EQ(modemLog(), std::vector<std::string>{missing});
}

// On the desktop the modem decides, so the phone's options for it are refused in one line before
// anything starts, and the device file keeps what it had.
TEST_F(ModemComposerEndToEnd, ThePhonesTextingOptionsAreRefusedOnTheDesktop) {
  for (const char* option : {"--can-send-text", "--cannot-send-text"}) {
    SCOPED_TRACE(option);
    HostProcess host(CORVEL_BINARY, desktopArguments("device", {"--json", option}));
    EXPECT_EQ(host.waitForExit(kLoadedMachineWait), 1);
    const std::string errors = host.standardError();
    EXPECT_EQ(errors, "corvel: " + std::string(option) +
                          " sets the simulated phone's setting: on the desktop a modem decides "
                          "whether text messages can be sent (see state's settingSources)\n");
    EXPECT_TRUE(host.lines().empty()) << "nothing started";
    EXPECT_FALSE(std::filesystem::exists(root_ / "device")) << "nothing kept in the device";
  }
}

}  // namespace
