// What the app sends a notification server and what it takes back, against a server of the
// test's own on a private bus: the call's arguments as sent, and signals from the server's own
// connection that are of the wrong shape or name an action the app never offered.
#include <memory>
#include <string>
#include <vector>

#include "BusPeer.h"
#include "DesktopFixture.h"
#include "host/desktop/DesktopNotifications.h"
#include "support/PrivateBus.h"

namespace notification_signals_test {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The id this server gives for each Notify; a signal has to carry it to concern the banner shown.
constexpr std::uint32_t kServerId = 7;
const DesktopIdentity kIdentity{
    .displayName = "Corvel 演示", .iconName = "corvel-demo", .desktopEntry = "corvel-demo"};

// The eight arguments of Notify are declared in the order in which the expected text below lists
// them. The signals that the tests emit are not declared here.
constexpr const char* kServerXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
  </interface>
</node>)";

class NotificationSignalsTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    bus_ = std::make_unique<PrivateBus>();
    server_ = std::make_unique<BusPeer>(bus_->address());
    ASSERT_TRUE(server_->serve(
        kName, kPath, kServerXml, [this](const std::string& method, GVariant* parameters) {
          // TRUE asks for type annotations, which is why the expected text says `uint32 0`. The
          // printed string is newly allocated and has to be freed.
          gchar* text = g_variant_print(parameters, TRUE);
          calls_.push_back(method + " " + text);
          g_free(text);
          // Notify is answered with the id, any other method with an empty tuple, as
          // CloseNotification declares no result.
          return method == "Notify" ? g_variant_new("(u)", kServerId) : g_variant_new("()");
        }));
    notifications_ =
        std::make_unique<DesktopNotifications>(glib(), kIdentity, BusAddress::at(bus_->address()));
    presenter().route("banner", [this](const Presentation& p) { notifications_->showBanner(p); });
    notifications_->start();
    // Banners are shown only after the app has found the server, so a test never races its start.
    ASSERT_TRUE(
        server_->pumpUntil([&] { return notifications_->state().value("available", false); }));
  }
  // The client goes first, while its server and bus are still there. The server goes before the
  // fixture's members do, as its handler writes to calls_.
  void TearDown() override {
    notifications_.reset();
    finishGLib();
    server_.reset();
    bus_.reset();
    DesktopFixture::TearDown();
  }
  // Shows one banner and returns its presentation id. It waits until the state counts exactly one
  // on the server, so a signal emitted afterwards concerns a notification the app already knows; a
  // second call with the first banner still up would not meet that condition.
  std::uint64_t showBanner(std::vector<nlohmann::json>* answers) {
    std::uint64_t id =
        Presenting::present("banner", {{"alertBody", "Tea"}, {"notification", "n1"}},
                            [answers](const nlohmann::json& a) { answers->push_back(a); });
    EXPECT_TRUE(
        server_->pumpUntil([&] { return notifications_->state().value("onServer", 0) == 1; }));
    return id;
  }
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<BusPeer> server_;
  std::unique_ptr<DesktopNotifications> notifications_;
  std::vector<std::string> calls_;
};

TEST_F(NotificationSignalsTest, NotifyCarriesTheAppsIdentityAndOnlyTheDefaultAction) {
  std::vector<nlohmann::json> answers;
  showBanner(&answers);
  ASSERT_EQ(calls_.size(), 1u);
  // The presentation has no title, so the display name stands both as the app name and as the
  // summary. Actions are a flat list of key and label pairs: ['default', 'Open'] is one action.
  // The 0 means that no earlier notification is replaced, and -1 leaves the expiry to the server.
  const std::string expected = std::string("Notify ('Corvel 演示', uint32 0, 'corvel-demo', ") +
                               "'Corvel 演示', 'Tea', ['default', 'Open'], " +
                               "{'desktop-entry': <'corvel-demo'>}, -1)";
  EXPECT_EQ(calls_[0], expected);
}

struct SignalCase {
  const char* name;
  const char* member;
  // A function rather than a value, so that each variant is built at the moment it is emitted.
  GVariant* (*parameters)();
  std::string logged;
};

TEST_F(NotificationSignalsTest, SignalsOfTheWrongShapeOrActionAreRefusedWithALogLine) {
  std::vector<nlohmann::json> answers;
  const std::uint64_t banner = showBanner(&answers);
  // Each case has a log line of its own; with a shared one, the wait below would be met by an
  // earlier case's line. The last case sends 100000 characters and expects only the first 64 of
  // them in the log.
  const std::vector<SignalCase> cases = {
      {"wrong types", "ActionInvoked", [] { return g_variant_new("(ss)", "7", "default"); },
       "desktop notifications: ActionInvoked with arguments (ss) instead of (us): ignored"},
      {"missing key", "ActionInvoked", [] { return g_variant_new("(u)", kServerId); },
       "desktop notifications: ActionInvoked with arguments (u) instead of (us): ignored"},
      {"closed, wrong types", "NotificationClosed",
       [] { return g_variant_new("(us)", kServerId, "x"); },
       "desktop notifications: NotificationClosed with arguments (us) instead of (uu): ignored"},
      {"an action never offered", "ActionInvoked",
       [] { return g_variant_new("(us)", kServerId, "reply"); },
       "desktop notifications: action \"reply\" is not one of ours: ignored"},
      {"a very long action", "ActionInvoked",
       [] { return g_variant_new("(us)", kServerId, std::string(100000, 'a').c_str()); },
       "desktop notifications: action \"" + std::string(64, 'a') +
           "\" is not one of ours: ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->emit("", kPath, kName, c.member, c.parameters());
    // The log line is the sign that the signal was handled. Draining the main loop then delivers
    // an answer that might have been queued, so the empty check means something.
    ASSERT_TRUE(pumpMainUntil([&] { return log_.contains(c.logged); }));
    RunLoop::main().drain();
    EXPECT_TRUE(answers.empty());
    // The same banner serves all cases, so each refusal must leave it waiting, the malformed
    // NotificationClosed included. That is what lets the well-formed click at the end still be
    // answered.
    EXPECT_TRUE(Presenting::isWaiting(banner));
  }
  // The same server, with a well-formed click, is heard.
  server_->emit("", kPath, kName, "ActionInvoked", g_variant_new("(us)", kServerId, "default"));
  ASSERT_TRUE(pumpMainUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers[0], (nlohmann::json{{"tap", true}}));
}

}  // namespace notification_signals_test
