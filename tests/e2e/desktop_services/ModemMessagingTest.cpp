// Text messages through a modem manager of the test's own on a private system bus: which modems
// can send, what the composer's Send asks of the modem, and how the modem's answers (or their
// absence) end the send.
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BusPeer.h"
#include "DesktopFixture.h"
#include "TestModemManager.h"
#include "host/desktop/ModemMessaging.h"
#include "platform/services/MFMessageComposeViewController.h"
#include "platform/uikit/UIApplication.h"
#include "support/Deadlines.h"
#include "support/DeviceSandbox.h"
#include "support/PrivateBus.h"

namespace {

using namespace std::chrono_literals;
using Answer = TestModemManager::Answer;
using nlohmann::json;

class ModemMessagingTest : public DesktopFixture {
 protected:
  void TearDown() override {
    // What the messaging posted to the GLib thread on its way out runs before the test ends.
    glib().run([] {});
    DesktopFixture::TearDown();
  }

  std::unique_ptr<ModemMessaging> start(const std::string& address,
                                        std::chrono::milliseconds deadline = kLoadedMachineWait) {
    ModemMessaging::Options options;
    options.bus = BusAddress::at(address, G_BUS_TYPE_SYSTEM);
    options.sendDeadline = deadline;
    auto modem = std::make_unique<ModemMessaging>(
        glib(), [this](bool canSend) { heard.push_back(canSend); }, options);
    modem->start();
    return modem;
  }
  bool waitForAvailability(bool canSend) {
    return pumpMainUntil([&] { return !heard.empty() && heard.back() == canSend; });
  }
  // The composer's Send, as the dialog calls it on the GLib thread; its result, or none.
  std::optional<long> send(ModemMessaging& modem, const std::vector<std::string>& recipients,
                           const std::string& body) {
    auto result = std::make_shared<std::atomic<long>>(-1);
    auto reports = std::make_shared<std::atomic<int>>(0);
    glib().post([sender = modem.sender(), recipients, body, result, reports] {
      sender(recipients, body, [result, reports](long r) {
        result->store(r);
        ++*reports;
      });
    });
    if (!pumpMainUntil([&] { return result->load() >= 0; }, kLoadedMachineWait))
      return std::nullopt;
    glib().run([] {});
    EXPECT_EQ(reports->load(), 1);
    return result->load();
  }

  // Whether a log line holds `text`.
  bool logHas(const std::string& text) const {
    for (const auto& line : log_.lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<bool> heard;  // canSend, as the main thread was told
};

TEST_F(ModemMessagingTest, SendMakesAndSendsOneMessageARecipient) {
  PrivateBus system(PrivateBus::Kind::System);
  TestModemManager manager(system.address(), {});
  auto modem = start(system.address());
  ASSERT_TRUE(waitForAvailability(true)) << modem->state().dump();
  EXPECT_EQ(modem->state().value("manager", ""), manager.uniqueName());
  EXPECT_EQ(modem->state().at("modems"), json::array({TestModemManager::kModemPath}));

  const std::string body = "Dinner at 8 \xe2\x80\x94 \xe4\xbd\xa0\xe5\xa5\xbd";
  auto result = send(*modem, {"+15550000", "10086"}, body);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, MessageComposeResultSent);
  const auto created = manager.created();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].number, "+15550000");
  EXPECT_EQ(created[1].number, "10086");
  for (const auto& message : created) EXPECT_EQ(message.text, body);
  EXPECT_EQ(manager.sendCalls(), (std::vector<std::string>{created[0].path, created[1].path}));
  EXPECT_EQ(modem->state().value("sent", 0), 1);
  EXPECT_EQ(modem->state().value("failed", 0), 0);
}

TEST_F(ModemMessagingTest, TheModemsFailureOrMalformedAnswerEndsTheSendFailed) {
  PrivateBus system(PrivateBus::Kind::System);
  struct Case {
    const char* name;
    Answer create, send;
    std::chrono::milliseconds deadline;
    std::size_t sendCalls;  // the first message's Send, or none
    const char* why;        // in the one log line
  } cases[] = {
      {"Send fails", Answer::Succeed, Answer::Fail, 20s, 1,
       "the modem did not send the message: GDBus.Error:"
       "org.freedesktop.ModemManager1.Error.Core.Failed: the network refused"},
      {"Send answers the wrong type", Answer::Succeed, Answer::WrongType, 20s, 1,
       "the modem answered Send with (s) instead of ()"},
      {"Create fails", Answer::Fail, Answer::Succeed, 20s, 0,
       "the modem did not make the message: GDBus.Error:"
       "org.freedesktop.ModemManager1.Error.Core.Failed: the network refused"},
      {"Create answers the wrong type", Answer::WrongType, Answer::Succeed, 20s, 0,
       "the modem answered Create with (s) instead of (o)"},
      {"Send never answers", Answer::Succeed, Answer::Never, 500ms, 1,
       "no result before the deadline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    heard.clear();
    TestModemManager manager(system.address(), {true, Answer::Succeed, c.create, c.send});
    auto modem = start(system.address(), c.deadline);
    ASSERT_TRUE(waitForAvailability(true)) << modem->state().dump();
    log_.clear();
    auto result = send(*modem, {"+15550000", "+15551111"}, "Hello");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, MessageComposeResultFailed);
    // The first failure ends it: the second recipient's message is never made.
    EXPECT_EQ(manager.created().size(), 1u);
    EXPECT_EQ(manager.sendCalls().size(), c.sendCalls);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"modem: the text message was not sent: " +
                                                     std::string(c.why)})
        << "one line that says why";
    EXPECT_EQ(modem->state().value("failed", 0), 1);
    // Still there for the next message.
    EXPECT_TRUE(modem->state().value("available", false));
  }
}

TEST_F(ModemMessagingTest, CanSendOnlyWhileTheManagerOffersAModemThatSends) {
  PrivateBus system(PrivateBus::Kind::System);
  struct Case {
    const char* name;
    bool bus;      // false: an address where no bus listens
    bool manager;  // a manager on the bus
    TestModemManager::Behaviour behaviour;
    bool canSend;
    const char* line;  // in the one log line
  } cases[] = {
      {"no system bus", false, false, {}, false, "modem: no system bus (private) ("},
      {"no modem manager",
       true,
       false,
       {},
       false,
       "modem: no modem manager on the system bus (private); text messages cannot be sent"},
      {"a modem without messaging",
       true,
       true,
       {false},
       false,
       "modem: the modem manager has no modem that sends messages; text messages cannot be "
       "sent"},
      {"a listing of the wrong type",
       true,
       true,
       {true, Answer::WrongType},
       false,
       "modem: the modem manager listed its modems as (s) instead of (a{oa{sa{sv}}}); text "
       "messages cannot be sent"},
      {"a modem that sends",
       true,
       true,
       {},
       true,
       "modem: text messages go out through /org/freedesktop/ModemManager1/Modem/0 on the "
       "system bus (private)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    heard.clear();
    log_.clear();
    std::unique_ptr<TestModemManager> manager;
    if (c.manager) manager = std::make_unique<TestModemManager>(system.address(), c.behaviour);
    auto modem = start(c.bus ? system.address() : "unix:path=/nonexistent/corvel-no-bus");
    ASSERT_TRUE(pumpMainUntil([&] { return logHas(c.line); })) << modem->state().dump();
    ASSERT_TRUE(waitForAvailability(c.canSend));
    EXPECT_EQ(log_.lines().size(), 1u) << log_.lines().back();
    EXPECT_EQ(modem->state().value("available", !c.canSend), c.canSend);
    if (c.canSend) continue;
    EXPECT_NE(modem->state().value("reason", ""), "");
    // The composer cannot get this far on the page's own check; if it did, nothing would go.
    auto result = send(*modem, {"+15550000"}, "Hello");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, MessageComposeResultFailed);
    if (manager) {
      EXPECT_TRUE(manager->created().empty());
    }
  }
}

TEST_F(ModemMessagingTest, ModemsComingAndGoingAreFollowedFromTheManagerAlone) {
  PrivateBus system(PrivateBus::Kind::System);
  TestModemManager manager(system.address(), {false});
  BusPeer forger(system.address());
  auto modem = start(system.address());
  ASSERT_TRUE(pumpMainUntil([&] { return logHas("has no modem that sends messages"); }));

  // Anyone else announcing a messaging modem on the manager's path is not believed.
  GVariantBuilder interfaces;
  g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
  g_variant_builder_add(&interfaces, "{s@a{sv}}", "org.freedesktop.ModemManager1.Modem.Messaging",
                        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
  forger.emit("", "/org/freedesktop/ModemManager1", "org.freedesktop.DBus.ObjectManager",
              "InterfacesAdded",
              g_variant_new("(oa{sa{sv}})", TestModemManager::kModemPath, &interfaces));
  ASSERT_TRUE(pumpMainUntil([&] {
    return log_.contains("modem: InterfacesAdded from " + forger.uniqueName() +
                         ", which does not own org.freedesktop.ModemManager1: ignored");
  }));
  EXPECT_FALSE(modem->state().value("available", true));

  // The manager's own word is taken, each way.
  manager.setMessaging(true);
  ASSERT_TRUE(waitForAvailability(true)) << modem->state().dump();
  manager.setMessaging(false);
  ASSERT_TRUE(waitForAvailability(false)) << modem->state().dump();
  EXPECT_EQ(heard, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(modem->state().at("modems"), json::array());
}

// The phone's canSendText as its next run would read it from the device folder.
bool storedCanSendText(const DeviceSandbox& sandbox) {
  // The device is saved behind its changes: what it holds goes to the file first.
  UIApplication::sharedApplication()->synchronizeDevice();
  std::ifstream in(sandbox.folder() / "device.json");
  const auto stored = json::parse(in, nullptr, false);
  return DeviceRecord::fromJSON(stored, 0).settings.canSendText;
}

TEST_F(ModemMessagingTest, TheMachinesAnswerHoldsForTheRunAndThePhonesSettingStaysInItsFile) {
  PrivateBus system(PrivateBus::Kind::System);
  struct Case {
    const char* name;
    bool phone;  // the simulated phone's own setting
    bool modem;  // a manager with a modem that sends
    bool crash;  // the run ends without stop(), as a kill -9 ends it
  } cases[] = {
      {"a phone that sends, no modem, stopped", true, false, false},
      {"a phone that sends, no modem, killed", true, false, true},
      {"a phone that does not send, a modem, killed", false, true, true},
      {"a phone that does not send, a modem, stopped", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    DeviceSandbox sandbox;
    auto app = UIApplication::sharedApplication();
    auto settings = app->deviceSettings();
    settings.canSendText = c.phone;
    app->setDeviceSettings(settings);
    std::unique_ptr<TestModemManager> manager;
    if (c.modem)
      manager = std::make_unique<TestModemManager>(system.address(), TestModemManager::Behaviour{});
    ModemMessaging::Options options;
    options.bus = BusAddress::at(system.address(), G_BUS_TYPE_SYSTEM);
    auto modem = std::make_unique<ModemMessaging>(glib(), ModemMessaging::Availability(), options);
    modem->start();
    ASSERT_TRUE(pumpMainUntil([&] {
      return modem->state().value("available", !c.modem) == c.modem &&
             MFMessageComposeViewController::canSendText() == c.modem;
    })) << modem->state().dump();
    EXPECT_EQ(app->deviceState().at("settings").at("canSendText"), c.modem);
    // Another setting changed while the machine decides keeps the phone's canSendText stored.
    settings = app->deviceSettings();
    settings.systemVersion = "17.4";
    app->setDeviceSettings(settings);
    EXPECT_EQ(storedCanSendText(sandbox), c.phone);
    if (c.crash) {
      app.reset();
      sandbox.restart();
    } else {
      modem->stop();
    }
    EXPECT_EQ(MFMessageComposeViewController::canSendText(), c.phone);
    EXPECT_EQ(UIApplication::sharedApplication()->deviceSettings().systemVersion, "17.4");
    EXPECT_EQ(storedCanSendText(sandbox), c.phone);
    modem.reset();
    glib().run([] {});
  }
}

}  // namespace
