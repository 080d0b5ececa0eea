/*
 * Checks that a device's state survives being written as JSON and read back, and that damaged JSON
 * costs only the damaged part. everyMemberSet builds a well-filled record, which the round trip
 * compares through expectSame and the damage cases spoil one member at a time. The second argument
 * of fromJSON is the time given to scheduled entries that have no fire date of their own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "platform/uikit/DeviceRecord.h"

namespace {

// The id goes into both the body and userInfo, so two notifications with different ids never
// compare equal by accident. The half second in the fire date shows whether fractions survive.
Ref<UILocalNotification> notification(const std::string& id, unsigned long repeat = 0) {
  auto n = std::make_shared<UILocalNotification>();
  n->alertBody = "body " + id;
  n->soundName = UILocalNotificationDefaultSoundName;
  n->applicationIconBadgeNumber = 3;
  n->repeatInterval = repeat;
  n->fireDate = 1700000000.5;
  n->userInfo = {{"notificationId", id}};
  return n;
}

DeviceRecord everyMemberSet() {
  DeviceRecord r;
  r.badge = 7;
  r.scheduled = {{notification("a", NSCalendarUnitMinute), 1700000060.25},
                 {notification("b"), 1700000100}};
  r.delivered = {{"n4", notification("c")}, {"n5", notification("d")}};
  // One past the delivered ids n4 and n5, as it would stand after those deliveries.
  r.nextDeliveryId = 6;
  // The bytes run 1, 38, 75 and so on, and i = 7 would give 260, which the cast cuts to 4. Small
  // values such as 1 need a leading zero in hexadecimal, and the uneven sequence would betray
  // swapped or lost bytes.
  for (std::size_t i = 0; i < DeviceRecord::kPushTokenLength; ++i)
    r.pushToken.push_back(static_cast<std::uint8_t>(i * 37 + 1));
  r.pushFailure = "no network";
  r.settings.systemVersion = "8.1";
  r.settings.localeIdentifier = "en_US";
  r.settings.screenWidth = 320;
  r.settings.screenScale = 3;
  r.settings.canSendText = false;
  return r;
}

// Notifications are compared by isEqual, since reading back makes new objects. The sizes are
// asserted before indexing, and a failed ASSERT leaves only this helper, not the calling test.
void expectSame(const DeviceRecord& a, const DeviceRecord& b) {
  EXPECT_EQ(a.badge, b.badge);
  ASSERT_EQ(a.scheduled.size(), b.scheduled.size());
  for (std::size_t i = 0; i < a.scheduled.size(); ++i) {
    EXPECT_TRUE(a.scheduled[i].notification->isEqual(*b.scheduled[i].notification)) << i;
    EXPECT_DOUBLE_EQ(a.scheduled[i].nextFireDate, b.scheduled[i].nextFireDate) << i;
  }
  ASSERT_EQ(a.delivered.size(), b.delivered.size());
  for (std::size_t i = 0; i < a.delivered.size(); ++i) {
    EXPECT_EQ(a.delivered[i].first, b.delivered[i].first);
    EXPECT_TRUE(a.delivered[i].second->isEqual(*b.delivered[i].second)) << i;
  }
  EXPECT_EQ(a.nextDeliveryId, b.nextDeliveryId);
  EXPECT_EQ(a.pushToken, b.pushToken);
  EXPECT_EQ(a.pushFailure, b.pushFailure);
  EXPECT_EQ(a.settings.systemVersion, b.settings.systemVersion);
  EXPECT_EQ(a.settings.model, b.settings.model);
  EXPECT_EQ(a.settings.name, b.settings.name);
  EXPECT_EQ(a.settings.systemName, b.settings.systemName);
  EXPECT_EQ(a.settings.localeIdentifier, b.settings.localeIdentifier);
  EXPECT_DOUBLE_EQ(a.settings.screenWidth, b.settings.screenWidth);
  EXPECT_DOUBLE_EQ(a.settings.screenHeight, b.settings.screenHeight);
  EXPECT_DOUBLE_EQ(a.settings.screenScale, b.settings.screenScale);
  EXPECT_EQ(a.settings.canSendText, b.settings.canSendText);
}

TEST(DeviceRecordTest, EveryMemberSurvivesTheRoundTripThroughItsText) {
  auto original = everyMemberSet();
  // Through the text, as device.json holds it, not just the JSON value.
  auto text = original.toJSON().dump();
  // The time 0 should appear nowhere, as each scheduled entry brings its own fire date.
  auto back = DeviceRecord::fromJSON(nlohmann::json::parse(text), 0);
  expectSame(original, back);
  // Comparing the JSON as well catches a difference in anything written out that expectSame
  // doesn't name.
  EXPECT_EQ(back.toJSON(), original.toJSON());
}

TEST(DeviceRecordTest, AFreshRecordRoundTripsToTheDefaults) {
  DeviceRecord fresh;
  auto json = fresh.toJSON();
  // An empty token and an empty failure are written as null, not as empty text, and must read back
  // as empty.
  EXPECT_TRUE(json["pushToken"].is_null());
  EXPECT_TRUE(json["pushFailure"].is_null());
  expectSame(fresh, DeviceRecord::fromJSON(json, 0));
}

// Each case damages one member of an otherwise good record, then checks that member's fallback.
TEST(DeviceRecordTest, DamagedMembersFallBackToDefaultsAndSpareTheRest) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> damage;
    std::function<void(const DeviceRecord&)> check;
  };
  // Numbers are checked for range before they are converted: the largest unsigned 64-bit value
  // would turn into -1 if merely cast, and 1e300 fits no integer, so both give 0. A fraction
  // within range is cut, 3.7 to 3. A token must be hexadecimal and of full length, or it is
  // dropped whole.
  const std::vector<Case> cases = {
      {"badge as text", [](auto& j) { j["badge"] = "7"; },
       [](const DeviceRecord& r) { EXPECT_EQ(r.badge, 0); }},
      {"badge beyond any integer", [](auto& j) { j["badge"] = 1e300; },
       [](const DeviceRecord& r) { EXPECT_EQ(r.badge, 0); }},
      {"badge that would wrap",
       [](auto& j) { j["badge"] = std::numeric_limits<std::uint64_t>::max(); },
       [](const DeviceRecord& r) { EXPECT_EQ(r.badge, 0); }},
      {"badge as a fraction is cut", [](auto& j) { j["badge"] = 3.7; },
       [](const DeviceRecord& r) { EXPECT_EQ(r.badge, 3); }},
      {"push token one byte short",
       [](auto& j) { j["pushToken"] = j["pushToken"].template get<std::string>().substr(2); },
       [](const DeviceRecord& r) { EXPECT_TRUE(r.pushToken.empty()); }},
      {"push token not hexadecimal",
       [](auto& j) { j["pushToken"] = std::string(2 * DeviceRecord::kPushTokenLength, 'z'); },
       [](const DeviceRecord& r) { EXPECT_TRUE(r.pushToken.empty()); }},
      {"push token odd length", [](auto& j) { j["pushToken"] = "abc"; },
       [](const DeviceRecord& r) { EXPECT_TRUE(r.pushToken.empty()); }},
      {"scheduled not a list",
       [](auto& j) {
         // The braces make the object {"x": 1}, not a list, because the inner pair starts with a
         // string.
         j["scheduled"] = {{"x", 1}};
       },
       [](const DeviceRecord& r) { EXPECT_TRUE(r.scheduled.empty()); }},
      {"scheduled entry without fire date takes now",
       [](auto& j) {
         // This is a list of the number 42 and an object with a notification but no fire date.
         j["scheduled"] = {42, {{"notification", {{"alertBody", "x"}}}}};
       },
       [](const DeviceRecord& r) {
         // The 42 is skipped without losing the entry after it.
         ASSERT_EQ(r.scheduled.size(), 1u);
         // 99 is the time passed to fromJSON below.
         EXPECT_DOUBLE_EQ(r.scheduled[0].nextFireDate, 99);
         EXPECT_EQ(r.scheduled[0].notification->alertBody, "x");
       }},
      {"delivered entry with a numeric id", [](auto& j) { j["delivered"][0]["id"] = 4; },
       [](const DeviceRecord& r) {
         // The first entry, n4, lost its text id and is dropped; n5 behind it stays.
         ASSERT_EQ(r.delivered.size(), 1u);
         EXPECT_EQ(r.delivered[0].first, "n5");
       }},
      {"settings not an object", [](auto& j) { j["settings"] = "iPad"; },
       [](const DeviceRecord& r) { EXPECT_EQ(r.settings.model, DeviceSettings{}.model); }},
      {"one setting mistyped", [](auto& j) { j["settings"]["screenScale"] = "3"; },
       [](const DeviceRecord& r) {
         // Settings fall back one by one, so a bad scale doesn't take the system version with it.
         EXPECT_DOUBLE_EQ(r.settings.screenScale, DeviceSettings{}.screenScale);
         EXPECT_EQ(r.settings.systemVersion, "8.1");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so damage never adds up from one to the next.
    auto json = everyMemberSet().toJSON();
    c.damage(json);
    auto record = DeviceRecord::fromJSON(json, 99);
    c.check(record);
    // What was not damaged is still there.
    EXPECT_EQ(record.nextDeliveryId, 6u);
    EXPECT_EQ(record.pushFailure, "no network");
  }
}

// Null, a list and plain text hold no members to rescue, so all take their defaults; delivery ids
// then start at 1.
TEST(DeviceRecordTest, ANonObjectReadsAsAFreshRecord) {
  for (const auto& json : {nlohmann::json(), nlohmann::json::array({1, 2}), nlohmann::json("x")}) {
    auto r = DeviceRecord::fromJSON(json, 0);
    EXPECT_EQ(r.badge, 0);
    EXPECT_TRUE(r.scheduled.empty());
    EXPECT_EQ(r.nextDeliveryId, 1u);
  }
}

}  // namespace
