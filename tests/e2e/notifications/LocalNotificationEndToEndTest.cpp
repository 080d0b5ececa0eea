// The demo app's LocalNotification buttons in the host program, driven through the JSON console
// as a person would use the phone: banners, taps, restarts, the badge, the push token and the
// share sheet.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include "platform/foundation/PropertyList.h"
#include "support/HostProcess.h"
#include "support/ImageFixtures.h"
#include "support/LoopbackHttpServer.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class LocalNotificationEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("corvel-e2e-notif-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    bundle_ = root_ / "bundle";
    device_ = root_ / "device";
    // The demo app as shipped, with the store lookup kept on this machine.
    fs::create_directories(root_);
    fs::copy(fs::path(CORVEL_SOURCE_DIR) / "app", bundle_, fs::copy_options::recursive);
    auto settings = PropertyList::readFile(bundle_ / "Settings.plist");
    ASSERT_TRUE(settings);
    (*settings)["StoreLookupURL"] = "http://127.0.0.1:9/lookup?id=1";
    ASSERT_TRUE(PropertyList::writeFile(bundle_ / "Settings.plist", *settings));
  }
  void TearDown() override {
    host_.reset();
    fs::remove_all(root_);
  }

  // Starts the host and waits until the demo page is ready (it has called ready by then).
  HostProcess& start(std::vector<std::string> extra = {}) {
    host_.reset();
    host_ = std::make_unique<HostProcess>(CORVEL_BINARY,
                                          HostProcess::consoleArguments(bundle_, device_, extra));
    EXPECT_TRUE(pageHas("deviceready: http://app.localhost/index.html", true))
        << host_->standardError();
    return *host_;
  }
  void quit() {
    ASSERT_TRUE(host_->command({{"cmd", "quit"}}));
    ASSERT_EQ(host_->waitForExit(kLoadedMachineWait), 0);
    host_.reset();
  }

  void setField(const std::string& id, const std::string& value) {
    host_->eval("document.getElementById(" + json(id).dump() + ").value = " + json(value).dump() +
                "; 1");
  }
  void click(const std::string& action) {
    host_->eval("document.querySelector('button[data-action=\"" + action + "\"]').click(); 1");
  }
  // Whether the demo page's list of what came back has the entry (waits for it).
  bool pageHas(const std::string& entry, bool wait = true) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait ? 20 : 0);
    do {
      if (host_->eval("String(!!window.demo && demo.log.indexOf(" + json(entry).dump() +
                      ") >= 0)") == "true")
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  // The demo page queues a notification under the id; the person presses home. The banner.
  std::optional<json> queueAndGoHome(const std::string& id, const std::string& message) {
    setField("nid", id);
    setField("nmsg", message);
    click("queueNotification");
    if (!pageHas("sent: LocalNotification.queueNotification")) return std::nullopt;
    std::size_t from = host_->lineCount();
    if (host_->command({{"cmd", "home"}})->value("state", "") != "background") return std::nullopt;
    return waitForEvent("banner", from);
  }
  std::optional<json> waitForEvent(const std::string& event, std::size_t from = 0) {
    return host_->waitFor([&](const json& j) { return j.value("event", "") == event; },
                          kLoadedMachineWait, from);
  }

  fs::path root_, bundle_, device_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(LocalNotificationEndToEnd, AQueuedNotificationShowsAfterHomeAndItsTapReachesThePage) {
  auto& h = start();
  auto banner = queueAndGoHome("q1", "queued one");
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->value("alertBody", ""), "queued one (queued)");
  EXPECT_EQ(banner->at("userInfo"), (json{{"notificationId", "q1"}}));
  EXPECT_EQ(banner->value("badge", json()), 3);
  auto tapped = h.command({{"cmd", "tap-banner"}, {"id", banner->at("notification")}});
  ASSERT_TRUE(tapped && tapped->value("ok", false));
  EXPECT_TRUE(pageHas("receivedLocalNotification: active=false notificationId=q1"));
}

TEST_F(LocalNotificationEndToEnd, ABannerIsTappedByTheIdItIsShownWithOrByItsDeliveryId) {
  auto& h = start();
  // The banner's own id as its event gives it (and the readable line prints it), the same as
  // text, and the delivery id that outlives the banner.
  const std::pair<const char*, std::function<json(const json&)>> forms[] = {
      {"the event's id", [](const json& b) { return b.at("id"); }},
      {"the id as text", [](const json& b) { return json(b.at("id").dump()); }},
      {"the delivery id", [](const json& b) { return b.at("notification"); }},
  };
  int n = 0;
  for (const auto& [form, idOf] : forms) {
    SCOPED_TRACE(form);
    const std::string id = "tap" + std::to_string(++n);
    auto banner = queueAndGoHome(id, "banner " + id);
    ASSERT_TRUE(banner);
    ASSERT_TRUE(banner->at("id").is_number_unsigned()) << banner->dump();
    auto tapped = h.command({{"cmd", "tap-banner"}, {"id", idOf(*banner)}});
    ASSERT_TRUE(tapped);
    EXPECT_TRUE(tapped->value("ok", false)) << tapped->dump();
    EXPECT_TRUE(pageHas("receivedLocalNotification: active=false notificationId=" + id));
    // Tapped once: it has left the device, under any of its ids.
    EXPECT_FALSE(h.command({{"cmd", "tap-banner"}, {"id", idOf(*banner)}})->value("ok", true));
    ASSERT_EQ(h.command({{"cmd", "state"}})->at("state").value("state", ""), "active");
  }
}

TEST_F(LocalNotificationEndToEnd, AnAddedNotificationReachesTheActivePageAtOnceWithItsSound) {
  auto& h = start();
  setField("nid", "7");
  std::size_t from = h.lineCount();
  click("addNotification");
  EXPECT_TRUE(pageHas("receivedLocalNotification: active=true notificationId=7"));
  // The demo asks for the beep (soundCon 0) and no vibration (shockCon 1).
  auto sound = waitForEvent("sound", from);
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->value("soundId", 0), 1007);
  for (const auto& line : h.lines())
    EXPECT_FALSE(line.value("event", "") == "sound" && line.value("soundId", 0) == 4095);
}

TEST_F(LocalNotificationEndToEnd, ARestartFromADeliveredNotificationDeliversItThroughReady) {
  std::string delivered;
  {
    start();
    auto banner = queueAndGoHome("from-banner", "for later");
    ASSERT_TRUE(banner);
    delivered = banner->value("notification", "");
    quit();
  }
  start({"--launch-notification", delivered});
  EXPECT_TRUE(pageHas("receivedLocalNotification: active=false notificationId=from-banner"));
}

TEST_F(LocalNotificationEndToEnd, TheBadgeSetFromThePageSurvivesARestart) {
  {
    auto& h = start();
    setField("nbadge", "5");
    std::size_t from = h.lineCount();
    click("setApplicationBadge");
    auto badge = waitForEvent("badge", from);
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->value("number", 0), 5);
    ASSERT_TRUE(pageHas("LocalNotification.setApplicationBadge ok: null"));
    quit();
  }
  start();
  click("getApplicationBadge");
  EXPECT_TRUE(pageHas("LocalNotification.getApplicationBadge ok: 5"));
}

TEST_F(LocalNotificationEndToEnd, ThePushTokenReachesThePageInItsTextForm) {
  auto& h = start();
  auto hex = h.command({{"cmd", "state"}})->at("state").value("pushToken", std::string());
  ASSERT_EQ(hex.size(), 64u);
  std::string text = "<";
  for (std::size_t i = 0; i < hex.size(); i += 8) text += (i ? " " : "") + hex.substr(i, 8);
  text += ">";
  click("getPushToken");
  EXPECT_TRUE(pageHas("LocalNotification.getPushToken ok: " + json(text).dump()));
}

TEST_F(LocalNotificationEndToEnd, AnyIdReachesThePageAsExactlyItsTextAndRunsNothing) {
  auto& h = start();
  h.eval(
      "window.ids = []; document.addEventListener('receivedLocalNotification', "
      "function (e) { ids.push(e.notificationId); }); 1");
  const std::vector<std::string> ids = {"it's",
                                        "say \"hi\"",
                                        "back\\slash",
                                        "two\nlines",
                                        "</script><script>window.ran=1</script>",
                                        "'});window.ran=2;//",
                                        "\");window.ran=3;//",
                                        "\u2028sep"};
  for (const auto& id : ids) {
    h.eval("shell.exec(null, null, 'LocalNotification', 'addNotification', [" + json(id).dump() +
           ", {soundCon: 1, shockCon: '1'}]); 1");
  }
  auto deadline = std::chrono::steady_clock::now() + kLoadedMachineWait;
  json got;
  do {
    got = json::parse(h.eval("JSON.stringify(window.ids)"), nullptr, false);
    if (got.size() == ids.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(got, json(ids));
  EXPECT_EQ(h.eval("String(window.ran)"), "undefined");
}

TEST_F(LocalNotificationEndToEnd, TheShareSheetShowsTheTargetsAndTheImageAndLogsTheChoice) {
  LoopbackHttpServer server;
  server.route("/photo.jpg", {.headers = {{"Content-Type", "image/jpeg"}},
                              .body = fixtures::asString(fixtures::jpeg(40, 30))});
  const json targets = {"sinaweibo", "tencentweibo", "wechatsession", "wechattimeline", "qzone",
                        "qq",        "renren",       "douban",        "email",          "sms"};
  auto& h = start();

  // The demo's button offers the bundle's own picture.
  setField("nmsg", "看看");
  std::size_t from = h.lineCount();
  click("share");
  auto sheet = waitForEvent("share", from);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->value("text", ""), "看看");
  EXPECT_EQ(sheet->at("targets"), targets);
  EXPECT_EQ(sheet->at("image").value("width", 0), 96);
  ASSERT_TRUE(h.command({{"cmd", "share-cancel"}, {"id", sheet->at("id")}})->value("ok", false));
  EXPECT_TRUE(h.waitForLog("ShareService: share cancelled"));

  // A picture from a server.
  from = h.lineCount();
  h.eval(
      "shell.exec(null, null, 'LocalNotification', 'addNotification', ['s', {shockCon: '10', "
      "title: 'from the server', message: " +
      json(server.url("/photo.jpg")).dump() + ", soundCon: 'http://link.example/'}]); 1");
  sheet = waitForEvent("share", from);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->value("text", ""), "from the server");
  EXPECT_EQ(sheet->at("image"),
            (json{{"width", 40}, {"height", 30}, {"bytes", fixtures::jpeg(40, 30).size()}}));
  EXPECT_EQ(sheet->at("targets"), targets);
  EXPECT_EQ(server.requestCount("/photo.jpg"), 1u);
  ASSERT_TRUE(h.command({{"cmd", "share"}, {"id", sheet->at("id")}, {"target", "wechattimeline"}})
                  ->value("ok", false));
  EXPECT_TRUE(h.waitForLog("ShareService: shared to wechattimeline"));
  // No notification, no sound: the sheet was all.
  for (const auto& line : h.lines()) {
    EXPECT_NE(line.value("event", ""), "banner");
    EXPECT_NE(line.value("event", ""), "sound");
  }
}

}  // namespace

namespace {

// The demo's notifications repeat every minute: the next one is due 60 s after the first, in the
// device's time, which the console's clock moves without anyone waiting. Timers that fall due
// fire inside the command, so their events come before its reply; a move that passes several
// minutes shows the notification once.
TEST_F(LocalNotificationEndToEnd, TheNextRepeatComesWhenTheClockPassesItsFireDateAndNotBefore) {
  auto& h = start();
  ASSERT_TRUE(queueAndGoHome("c1", "clocked"));
  auto bannersSince = [&](std::size_t from) {
    int banners = 0;
    auto lines = h.lines();
    for (std::size_t i = from; i < lines.size(); ++i)
      banners += lines[i].value("event", "") == "banner";
    return banners;
  };
  const struct {
    json command;
    int banners;
  } steps[] = {
      {{{"cmd", "clock"}, {"advance", 30}}, 0},
      // Short of the minute by more than the real time the test takes around it.
      {{{"cmd", "clock"}, {"advance", 20}}, 0},
      {{{"cmd", "clock"}, {"advance", 10.5}}, 1},
      // Two more minutes passed in one move show the latest of them only.
      {{{"cmd", "clock"}, {"advance", 120}}, 1},
      // A year passed at once is one banner too, and the reply comes without minutes of work.
      {{{"cmd", "clock"}, {"advance", 365 * 24 * 3600}}, 1},
      // The series goes on from the minute after the clock's new reading.
      {{{"cmd", "clock"}, {"advance", 60}}, 1},
  };
  double moved = 0;
  for (const auto& step : steps) {
    std::size_t from = h.lineCount();
    auto reply = h.command(step.command);
    ASSERT_TRUE(reply && reply->value("ok", false)) << step.command;
    moved += step.command["advance"].get<double>();
    EXPECT_NEAR(reply->value("offset", 0.0), moved, 0.01);
    EXPECT_EQ(bannersSince(from), step.banners) << "after " << moved << " s";
  }
  auto last = h.lines();
  auto banner = std::find_if(last.rbegin(), last.rend(),
                             [](const json& j) { return j.value("event", "") == "banner"; });
  ASSERT_NE(banner, last.rend());
  EXPECT_EQ(banner->value("alertBody", ""), "clocked (queued)");
}

}  // namespace

namespace {

// A flow's steps as data, scalars as text.
json stepsOf(const YAML::Node& node) {
  if (node.IsSequence()) {
    json out = json::array();
    for (const auto& item : node) out.push_back(stepsOf(item));
    return out;
  }
  if (node.IsMap()) {
    json out = json::object();
    for (const auto& item : node) out[item.first.as<std::string>()] = stepsOf(item.second);
    return out;
  }
  return node.IsNull() ? json() : json(node.as<std::string>());
}

// A person queues a notification with the page's button, goes home, sees the banner and taps it:
// the flow names the button by its text and holds the banner as an expectation.
TEST_F(LocalNotificationEndToEnd, ARecordedSessionIsWrittenAsTheStepsAndWhatFollowedThem) {
  const fs::path flow = root_ / "recorded.yaml";
  auto& h = start({"--record", flow.string()});
  auto centre = json::parse(
      h.eval("var b = document.querySelector('button[data-action=\"queueNotification\"]');"
             "b.scrollIntoView({block: 'center'}); var r = b.getBoundingClientRect();"
             "JSON.stringify([r.left + r.width / 2, r.top + r.height / 2])"));
  auto tapped = h.command({{"cmd", "tap"}, {"x", centre[0]}, {"y", centre[1]}});
  ASSERT_TRUE(tapped && tapped->value("ok", false)) << tapped.value_or(json());
  ASSERT_TRUE(pageHas("sent: LocalNotification.queueNotification"));
  std::size_t from = h.lineCount();
  ASSERT_EQ(h.command({{"cmd", "home"}})->value("state", ""), "background");
  auto banner = waitForEvent("banner", from);
  ASSERT_TRUE(banner);
  auto tap = h.command({{"cmd", "tap-banner"}, {"id", banner->at("notification")}});
  ASSERT_TRUE(tap && tap->value("ok", false));
  quit();

  json steps = stepsOf(YAML::LoadFile(flow.string()));
  ASSERT_TRUE(steps.is_array());
  // The test's own look at the page (eval) is recorded too; what the person did is the rest.
  json done = json::array();
  for (auto& step : steps)
    if (!(step.is_object() && step.value("cmd", "") == "eval")) done.push_back(step);
  EXPECT_EQ(done, (json{{{"tapOn", "queueNotification"}},
                        "home",
                        {{"expectBanner", {{"body", "你好 Corvel (queued)"}}}},
                        {{"expectBadge", "3"}},
                        "tapBanner"}))
      << done.dump(2);

  // Replayed as it was written, on a fresh device of its own.
  const fs::path out = root_ / "replay.out";
  const std::string replay = std::string(CORVEL_BINARY) + " --bundle '" + bundle_.string() +
                             "' --flow '" + flow.string() + "' >'" + out.string() + "' 2>&1";
  int status = std::system(replay.c_str());
  std::ifstream printed(out);
  std::string report((std::istreambuf_iterator<char>(printed)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  EXPECT_NE(report.find("1 passed"), std::string::npos) << report;
}

}  // namespace
