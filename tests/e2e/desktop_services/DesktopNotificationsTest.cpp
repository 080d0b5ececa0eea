// Banners through a real notification server: Debian's dunst on a private session bus, drawing on
// an Xvfb screen of the test's own. What the server received is read back from its own history
// (over its D-Bus control interface), and its control interface activates a notification as a
// person's click does.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BusPeer.h"
#include "DesktopFixture.h"
#include "host/desktop/DesktopNotifications.h"
#include "support/PrivateBus.h"
#include "support/VirtualDisplay.h"

namespace desktop_notifications_test {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kDunst = "org.dunstproject.cmd0";

const DesktopIdentity kIdentity{
    .displayName = "Corvel 演示", .iconName = "corvel-demo", .desktopEntry = "corvel-demo"};

// One entry of dunst's history: the fields a person sees.
struct Shown {
  std::string appName, summary, body;
  std::uint32_t id = 0;
};

class DesktopNotificationsTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    home_ = std::filesystem::temp_directory_path() /
            ("corvel-dunst-" + std::to_string(getpid()) + "-" + std::to_string(++runs_));
    std::filesystem::create_directories(home_);
  }
  void TearDown() override {
    notifications_.reset();
    finishGLib();
    peer_.reset();
    display_.reset();
    bus_.reset();
    std::filesystem::remove_all(home_);
    DesktopFixture::TearDown();
  }

  void startDaemon() {
    // Notifications stay until closed: one that went away by itself would pass for withdrawn.
    // Each stays itself: a repeating notification's deliveries are not stacked into one.
    std::filesystem::create_directories(home_ / "config" / "dunst");
    std::ofstream(home_ / "config" / "dunst" / "dunstrc")
        << "[global]\n    timeout = 0\n    stack_duplicates = false\n[urgency_low]\n    timeout = "
           "0\n"
           "[urgency_normal]\n    timeout = 0\n[urgency_critical]\n    timeout = 0\n";
    display_ = std::make_unique<VirtualDisplay>(VirtualDisplay::Options{false, true, 800, 600});
    ASSERT_TRUE(display_->ready()) << display_->error();
    address_ = display_->sessionBusAddress();
    peer_ = std::make_unique<BusPeer>(address_);
    display_->spawn({"dunst"},
                    {"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + (home_ / "config").string()});
    ASSERT_TRUE(peer_->pumpUntil([&] { return peer_->nameHasOwner(kName); }))
        << "dunst did not take the bus name";
  }

  void startService(BusAddress bus) {
    notifications_ = std::make_unique<DesktopNotifications>(glib(), kIdentity, std::move(bus));
    presenter().route("banner", [this](const Presentation& p) { notifications_->showBanner(p); });
    presenter().route("dismiss", [this](const Presentation& p) {
      notifications_->withdraw(p.fields.value("presentation", std::uint64_t{0}));
    });
    presenter().onWithdrawn([this](const std::vector<std::string>& deliveries) {
      notifications_->withdrawDelivered(deliveries);
    });
    notifications_->start();
  }
  void startService() { startService(BusAddress::at(address_)); }

  std::uint64_t presentBanner(const std::string& body, std::vector<nlohmann::json>* answers,
                              const std::string& delivery = "n1") {
    nlohmann::json fields = {{"alertBody", body},
                             {"soundName", nullptr},
                             {"badge", nullptr},
                             {"userInfo", nullptr},
                             {"notification", delivery}};
    return Presenting::present("banner", fields, [answers](const nlohmann::json& answer) {
      if (answers) answers->push_back(answer);
    });
  }

  std::uint32_t dunstCount(const char* property) {
    GVariant* reply = peer_->call(kName, kPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kDunst, property));
    if (!reply) return 0;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::uint32_t count = g_variant_get_uint32(boxed);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return count;
  }
  bool waitDisplayed(std::uint32_t count) {
    return peer_->pumpUntil([&] { return dunstCount("displayedLength") == count; });
  }
  bool waitDisplayedWithin(std::uint32_t count, std::chrono::milliseconds timeout) {
    return peer_->pumpUntil([&] { return dunstCount("displayedLength") == count; }, timeout);
  }

  std::vector<Shown> history() {
    std::vector<Shown> shown;
    GVariant* reply = peer_->call(kName, kPath, kDunst, "NotificationListHistory", nullptr);
    if (!reply) return shown;
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* entry = g_variant_get_child_value(list, i);
      Shown s;
      auto text = [&](const char* key) {
        std::string value;
        GVariant* v = g_variant_lookup_value(entry, key, G_VARIANT_TYPE_STRING);
        if (v) {
          value = g_variant_get_string(v, nullptr);
          g_variant_unref(v);
        }
        return value;
      };
      s.appName = text("appname");
      s.summary = text("summary");
      s.body = text("body");
      if (GVariant* id = g_variant_lookup_value(entry, "id", G_VARIANT_TYPE_INT32)) {
        s.id = static_cast<std::uint32_t>(g_variant_get_int32(id));
        g_variant_unref(id);
      }
      shown.push_back(s);
      g_variant_unref(entry);
    }
    g_variant_unref(list);
    g_variant_unref(reply);
    return shown;
  }

  std::filesystem::path home_;
  static inline int runs_ = 0;
  std::string address_;
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<PrivateBus> bus_;  // a bus that starts nothing on demand
  std::unique_ptr<BusPeer> peer_;
  std::unique_ptr<DesktopNotifications> notifications_;
};

struct BodyCase {
  const char* name;
  std::string alertBody;
  std::string received;  // the body as the server must receive it
};

TEST_F(DesktopNotificationsTest, BannerAppearsWithTheAppsNameAndItsBodyAsTextAndDismissClosesIt) {
  startDaemon();
  startService();
  ASSERT_TRUE(pumpMainUntil([&] { return notifications_->state().value("available", false); }))
      << notifications_->state().dump();
  const std::vector<BodyCase> cases = {
      {"plain", "Tea at five", "Tea at five"},
      // A server that reads markup in bodies would show this bold and swallow the ampersand.
      {"markup", "<b>Tea</b> & \"cake\"", "&lt;b&gt;Tea&lt;/b&gt; &amp; &quot;cake&quot;"},
      // Bytes that are not UTF-8 cannot travel as a D-Bus string.
      {"not UTF-8", std::string("tea \xff\xfe time"), "tea \xEF\xBF\xBD\xEF\xBF\xBD time"},
  };
  std::uint32_t closed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t id = presentBanner(c.alertBody, nullptr);
    ASSERT_TRUE(waitDisplayed(1)) << "the banner did not appear";
    EXPECT_EQ(notifications_->state().value("banners", 0), 1);
    Presenting::dismiss(id);
    ASSERT_TRUE(waitDisplayed(0)) << "dismiss did not withdraw the banner";
    ++closed;
    auto shown = history();
    ASSERT_EQ(shown.size(), closed);
    const Shown& latest = *std::max_element(
        shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.id < b.id; });
    EXPECT_EQ(latest.appName, kIdentity.displayName);
    EXPECT_EQ(latest.summary, kIdentity.displayName);
    EXPECT_EQ(latest.body, c.received);
    EXPECT_EQ(notifications_->state().value("banners", -1), 0);
  }
}

TEST_F(DesktopNotificationsTest, CancelledNotificationsAreWithdrawnAndTheOthersStay) {
  startDaemon();
  startService();
  ASSERT_TRUE(pumpMainUntil([&] { return notifications_->state().value("available", false); }));
  // Three deliveries, the first two of one repeating notification, as the device names them.
  presentBanner("Water the plants", nullptr, "n1");
  presentBanner("Tea at five", nullptr, "n2");
  presentBanner("Water the plants", nullptr, "n3");
  ASSERT_TRUE(waitDisplayed(3));
  // As UIApplication's cancel tells it: the matching deliveries, one of them never shown here.
  Presenting::withdraw({"n1", "n3", "n9"});
  ASSERT_TRUE(waitDisplayed(1)) << "the cancelled notifications are still shown";
  auto closed = history();
  ASSERT_EQ(closed.size(), 2u);
  for (const auto& c : closed) EXPECT_EQ(c.body, "Water the plants");
  EXPECT_EQ(notifications_->state().value("banners", -1), 1);
  // A later cancel of the same deliveries finds nothing more to close.
  Presenting::withdraw({"n1", "n3"});
  glib().run([] {});
  EXPECT_FALSE(waitDisplayedWithin(0, std::chrono::milliseconds(500)));
  EXPECT_EQ(dunstCount("displayedLength"), 1u);
}

TEST_F(DesktopNotificationsTest, ActivatingTheNotificationTapsTheBanner) {
  startDaemon();
  startService();
  ASSERT_TRUE(pumpMainUntil([&] { return notifications_->state().value("available", false); }));
  std::vector<nlohmann::json> answers;
  std::uint64_t id = presentBanner("Open me", &answers);
  ASSERT_TRUE(waitDisplayed(1));
  // As a click on it: dunst invokes the default action of the first notification shown.
  GVariant* reply =
      peer_->call(kName, kPath, kDunst, "NotificationAction", g_variant_new("(u)", 0u));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_TRUE(pumpMainUntil([&] { return !answers.empty(); })) << "the tap did not arrive";
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (nlohmann::json{{"tap", true}}));
  EXPECT_FALSE(Presenting::isWaiting(id));
}

TEST_F(DesktopNotificationsTest, AnActionInvokedFromAnotherConnectionIsIgnored) {
  startDaemon();
  startService();
  ASSERT_TRUE(pumpMainUntil([&] { return notifications_->state().value("available", false); }));
  std::vector<nlohmann::json> answers;
  std::uint64_t id = presentBanner("Not from a forger", &answers);
  ASSERT_TRUE(waitDisplayed(1));
  // The forger knows no id; a fresh dunst hands out small ones, so it tries them all.
  BusPeer forger(address_);
  for (std::uint32_t guess = 1; guess <= 4; ++guess)
    forger.emit("", kPath, kName, "ActionInvoked", g_variant_new("(us)", guess, "default"));
  ASSERT_TRUE(pumpMainUntil([&] {
    return log_.contains("desktop notifications: ActionInvoked from " + forger.uniqueName() +
                         ", which does not own org.freedesktop.Notifications: ignored");
  })) << "the forged signals were not refused";
  RunLoop::main().drain();
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(Presenting::isWaiting(id));
  // The service itself is still believed.
  GVariant* reply =
      peer_->call(kName, kPath, kDunst, "NotificationAction", g_variant_new("(u)", 0u));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  ASSERT_TRUE(pumpMainUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers.size(), 1u);
}

struct MissingCase {
  const char* name;
  bool bus;  // a bus without a notification service, or no bus at all
  std::string logged;
  std::string reason;
};

TEST_F(DesktopNotificationsTest, WithoutBusOrServiceOneLogLineAndStateSaysWhy) {
  // A session bus of its own would start dunst for the first banner: this one starts nothing.
  bus_ = std::make_unique<PrivateBus>();
  const std::vector<MissingCase> cases = {
      {"no service", true,
       "desktop notifications: no notification service on the session bus (private); banners "
       "are not shown",
       "no notification service"},
      {"no bus", false, "desktop notifications: no session bus (private) (", "no session bus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    startService(c.bus ? BusAddress::at(bus_->address())
                       : BusAddress::at("unix:path=" + (home_ / "no-bus-here").string()));
    ASSERT_TRUE(pumpMainUntil([&] { return logged(c.logged) > 0; }))
        << "no log line; state: " << notifications_->state().dump();
    auto state = notifications_->state();
    EXPECT_EQ(state.value("available", true), false);
    EXPECT_NE(state.value("reason", "").find(c.reason), std::string::npos) << state.dump();
    // The app goes on: a banner costs nothing more than the line already written.
    std::vector<nlohmann::json> answers;
    presentBanner("Nobody sees this", &answers);
    glib().run([] {});
    pumpMainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(logged("desktop notifications: no "), 1u);
    notifications_.reset();
  }
}

}  // namespace desktop_notifications_test
