/*
 * Works the app from both ends: it writes the plugin into the bundle's settings before a launch,
 * sends bridge messages as the page would, and turns the scripts that reached the fake web view
 * back into values to compare. SetUp has to come before launchWith, because the launch makes the
 * plugin from those settings. The readers look at scripts and presentations that pile up, so a
 * test that wants only the latest results clears them first.
 */
#include "LocalNotificationFixture.h"

#include <regex>

#include "Classes/AppDelegate.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/PropertyList.h"

void LocalNotificationFixture::SetUp() {
  AppFixture::SetUp();
  // The base SetUp has to run first, as it prepares the bundle folder this path points into. Other
  // settings in the file are kept, but the Plugins entry is replaced as a whole.
  auto settingsFile = ns::Environment::bundleFolder() / "Settings.plist";
  auto settings = PropertyList::readFile(settingsFile).value_or(nlohmann::json::object());
  settings["Plugins"] = {{"LocalNotification", {{"class", "LocalNotification"}, {"onload", true}}}};
  ASSERT_TRUE(PropertyList::writeFile(settingsFile, settings));
  // Reloaded after the write, so the launch finds the new Plugins entry.
  NSBundle::reloadMainBundle();
}

void LocalNotificationFixture::launchWith(const NSLaunchOptions& options) {
  ASSERT_TRUE(app()->launch("AppDelegate", options));
  drain();
  ASSERT_TRUE(plugin()) << "the plugin is made at startup";
  // Cleared only after the drain, so that nothing the startup did counts as a result of the test's
  // own calls.
  webView()->clearScripts();
  presenter_->clear();
}

Ref<LocalNotification> LocalNotificationFixture::plugin() const {
  auto delegate = std::dynamic_pointer_cast<AppDelegate>(app()->delegate());
  // Null before a launch or without a main controller; the cast also gives null when the instance
  // is of another class.
  if (!delegate || !delegate->viewController()) return nullptr;
  return std::dynamic_pointer_cast<LocalNotification>(
      delegate->viewController()->getCommandInstance("LocalNotification"));
}

void LocalNotificationFixture::call(const std::string& action, const nlohmann::json& arguments,
                                    const std::string& callbackId) {
  nlohmann::json message = {callbackId, "LocalNotification", action, arguments};
  ASSERT_TRUE(webView()->sendBridgeMessage(message.dump()));
  drain();
}

std::vector<std::pair<bool, std::string>> LocalNotificationFixture::pageEvents() const {
  // Group 1 is the active flag and group 2 the id with its quotes, so a script ending in { active
  // : false, notificationId : "42" }); is read as (false, "42").
  static const std::regex shape(
      R"(^shell\.fireDocumentEvent\('receivedLocalNotification', \{ active : (true|false), )"
      R"(notificationId : ("(?:[^"\\]|\\.)*") \}\);$)");
  std::vector<std::pair<bool, std::string>> events;
  for (const auto& script : webView()->scriptsContaining("receivedLocalNotification")) {
    std::smatch match;
    if (!std::regex_match(script, match, shape)) {
      ADD_FAILURE() << "a page event of another shape: " << script;
      continue;
    }
    // The literal is JSON-compatible for the ids the tests use.
    events.emplace_back(match[1] == "true", nlohmann::json::parse(match[2].str()));
  }
  return events;
}

std::vector<long> LocalNotificationFixture::sounds() const {
  std::vector<long> ids;
  // A sound presented without an id is listed as -1, so it breaks the comparison instead of going
  // unnoticed.
  for (const auto& p : presenter_->ofKind("sound")) ids.push_back(p.fields.value("soundId", -1L));
  return ids;
}

std::vector<std::pair<std::string, nlohmann::json>> LocalNotificationFixture::successCallbacks()
    const {
  static const std::regex shape(R"(^shell\.callbackSuccess\(("(?:[^"\\]|\\.)*"),(\{.*\})\);$)");
  std::vector<std::pair<std::string, nlohmann::json>> callbacks;
  // The search is wider than the pattern: another kind of callback, such as an error, is found too
  // and fails the test.
  for (const auto& script : webView()->scriptsContaining("shell.callback")) {
    std::smatch match;
    if (!std::regex_match(script, match, shape)) {
      ADD_FAILURE() << "a callback of another shape: " << script;
      continue;
    }
    auto arguments = nlohmann::json::parse(match[2].str());
    // The fallbacks 0 and true are the wrong values, so a missing key fails like a wrong one.
    EXPECT_EQ(arguments.value("status", 0), 1) << script;
    EXPECT_EQ(arguments.value("keepCallback", true), false) << script;
    callbacks.emplace_back(nlohmann::json::parse(match[1].str()), arguments["message"]);
  }
  return callbacks;
}

Ref<UILocalNotification> LocalNotificationFixture::notificationWithId(const nlohmann::json& id) {
  auto notification = std::make_shared<UILocalNotification>();
  notification->alertBody = "from the test";
  if (id != "(none)") notification->userInfo = {{"notificationId", id}};
  return notification;
}

std::vector<Ref<UILocalNotification>> LocalNotificationFixture::scheduled() const {
  return app()->scheduledLocalNotifications();
}
