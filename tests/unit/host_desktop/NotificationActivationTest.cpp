// A notification that comes back from the desktop as the app's "notification" action: what the
// app sends with a banner comes back as the same notification; anything else that arrives is
// refused with a reason, and what reads well but is not a notification the app delivered is not
// taken for one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/desktop/NotificationActivation.h"
#include "platform/uikit/UIApplication.h"
#include "support/DeviceSandbox.h"

namespace {

using nlohmann::json;

// The "notification" field is the delivery's id and comes back through delivery(); the other
// fields describe the notification itself. Tests that need a variant copy this and change one
// field.
const json kBanner = {{"alertBody", "Tea at five"},
                      {"soundName", "UILocalNotificationDefaultSoundName"},
                      {"badge", 3},
                      {"userInfo", {{"notificationId", "q1"}}},
                      {"notification", "n7"}};

// The activation of a target as the shell sends it back.
Result<NotificationActivation> activate(const std::string& target) {
  // A new GVariant is floating. Sinking it gives this function a reference of its own, so the
  // unref below is balanced whatever the reader does with the parameter. The result is used after
  // that release and so must not depend on the parameter.
  GVariant* parameter = g_variant_ref_sink(g_variant_new_string(target.c_str()));
  auto read = NotificationActivation::read(NotificationActivation::kAction, parameter);
  g_variant_unref(parameter);
  return read;
}

// A round trip: the target text made for a banner is read back by the same class, and the delivery
// id, body, sound, badge and user info must survive it.
TEST(NotificationActivation, WhatABannerSendsComesBackAsItsNotification) {
  auto read = activate(NotificationActivation::targetFor(kBanner));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->delivery(), "n7");
  auto n = read->notification();
  EXPECT_EQ(n->alertBody, "Tea at five");
  EXPECT_EQ(n->soundName, "UILocalNotificationDefaultSoundName");
  EXPECT_EQ(n->applicationIconBadgeNumber, 3);
  EXPECT_EQ(n->userInfo, (json{{"notificationId", "q1"}}));
}

// A target that would be too long is made to fit by giving up the user info or cutting the body,
// depending on which is too large. The delivery id survives in these cases, since without it the
// activation could not be matched to its banner.
TEST(NotificationActivation, ATargetStaysWithinItsLimitAndValidUTF8) {
  struct Case {
    const char* name;
    json banner;
    bool keepsUserInfo;
  };
  json bigInfo = kBanner;
  // The blob alone has kTargetLimit characters, so with its key and quotes it cannot fit.
  bigInfo["userInfo"] = {{"blob", std::string(NotificationActivation::kTargetLimit, 'x')}};
  json longBody = kBanner;
  longBody["alertBody"] = std::string(100000, 'b');
  json badText = kBanner;
  badText["alertBody"] = std::string("tea \xff time");
  const std::vector<Case> cases = {
      {"a user info past the limit is left out", bigInfo, false},
      {"a long body is cut", longBody, true},
      {"bytes that are not UTF-8 are replaced", badText, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = NotificationActivation::targetFor(c.banner);
    EXPECT_LE(target.size(), NotificationActivation::kTargetLimit);
    EXPECT_TRUE(g_utf8_validate(target.data(), static_cast<gssize>(target.size()), nullptr));
    // Fitting the limit is not enough: the shortened target must still be accepted by the reader,
    // which a text chopped in the middle of its JSON would not be.
    auto read = activate(target);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->delivery(), "n7");
    // A user info that was left out reads back as null.
    EXPECT_EQ(!read->notification()->userInfo.is_null(), c.keepsUserInfo);
  }
}

// The checks go from the outside in: the action, the parameter's presence, its type, its length,
// its JSON, then the fields. A field with a wrong type or an unknown name refuses the whole
// activation; it is not skipped.
TEST(NotificationActivation, MalformedActivationsAreRefusedWithAReason) {
  struct Case {
    const char* name;
    std::string action;
    GVariant* parameter;  // floating until read
    std::string reason;   // a part of the refusal
  };
  auto text = [](const std::string& s) { return g_variant_new_string(s.c_str()); };
  // Forty arrays inside two objects. The brackets balance, so this is well-formed JSON and its
  // depth is the reason for the refusal.
  std::string deep = std::string(40, '[') + std::string(40, ']');
  const std::vector<Case> cases = {
      {"unknown action", "quit", text("{}"), "unknown action \"quit\""},
      {"no parameter", "notification", nullptr, "without its notification"},
      {"a number", "notification", g_variant_new_int32(7), "of type i, not a string"},
      {"a dictionary", "notification", g_variant_new_parsed("{'alertBody': <'x'>}"),
       "not a string"},
      {"huge", "notification", text(std::string(NotificationActivation::kTargetLimit + 1, ' ')),
       "at most"},
      {"not JSON", "notification", text("{alertBody: x}"), "not a JSON object"},
      {"an array", "notification", text("[\"n1\"]"), "not a JSON object"},
      {"nested too deep", "notification", text("{\"userInfo\": {\"a\": " + deep + "}}"),
       "not a JSON object"},
      {"a body of the wrong type", "notification", text(R"({"alertBody": 5})"),
       "alertBody is malformed"},
      {"a badge past long", "notification", text(R"({"alertBody": "x", "badge": 1e300})"),
       "badge is malformed"},
      {"a user info that is a list", "notification", text(R"({"userInfo": [1]})"),
       "userInfo is malformed"},
      {"a long delivery id", "notification",
       text("{\"notification\": \"" + std::string(100, 'n') + "\"}"), "notification is malformed"},
      {"an unknown field", "notification", text(R"({"alertBody": "x", "exec": "rm"})"),
       "unknown field \"exec\""},
      {"nothing named", "notification", text("{}"), "names no notification"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parameter is sunk here and released after the read, so a case can be read once. The null
    // case must skip both calls, as GLib does not accept a null variant in them.
    GVariant* parameter = c.parameter ? g_variant_ref_sink(c.parameter) : nullptr;
    auto read = NotificationActivation::read(c.action, parameter);
    if (parameter) g_variant_unref(parameter);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.reason), std::string::npos) << read.error();
    // The bound holds for the huge and the long-id cases too, so a reason cannot quote its input
    // in full.
    EXPECT_LT(read.error().size(), 200u) << "one short line";
  }
}

// The device's delivered notifications (the app not active), and the target each banner sent.
class DeliveredActivation : public ::testing::Test {
 protected:
  std::string deliver(std::string body, json userInfo) {
    auto n = std::make_shared<UILocalNotification>();
    n->alertBody = std::move(body);
    n->soundName = UILocalNotificationDefaultSoundName;
    n->applicationIconBadgeNumber = 2;
    n->userInfo = std::move(userInfo);
    UIApplication::sharedApplication()->presentLocalNotificationNow(n);
    auto banner = sandbox.presenter().last("banner");
    EXPECT_TRUE(banner.has_value());
    return banner ? NotificationActivation::targetFor(banner->fields) : std::string();
  }
  Result<Ref<UILocalNotification>> check(const std::string& target) {
    auto read = activate(target);
    EXPECT_TRUE(read) << read.error();
    if (!read) return Result<Ref<UILocalNotification>>::failure(read.error());
    return read->deliveredIn(*UIApplication::sharedApplication());
  }

  DeviceSandbox sandbox;
};

TEST_F(DeliveredActivation, WhatTheAppDeliveredIsTheDevicesOwnNotification) {
  struct Case {
    const char* name;
    std::string body;
    bool restart;  // the app has quit and starts again before the activation
  };
  const std::vector<Case> cases = {
      {"as sent", "Tea at five", false},
      {"after the app quit", "Tea at five", true},
      {"a body cut on its way out", std::string(100000, 'b'), true},
      {"a body that is not UTF-8", std::string("tea \xff time"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = deliver(c.body, {{"notificationId", "q1"}});
    const std::string id = activate(target)->delivery();
    if (c.restart) sandbox.restart();
    auto delivered = check(target);
    ASSERT_TRUE(delivered) << delivered.error();
    EXPECT_EQ(delivered.value(), UIApplication::sharedApplication()->deliveredNotification(id));
  }
}

TEST_F(DeliveredActivation, AnythingElseIsRefusedWithAReason) {
  const std::string genuine = deliver("Tea at five", {{"notificationId", "q1"}});
  json sent = json::parse(genuine);
  auto changed = [&](const char* key, json value) {
    json forged = sent;
    forged[key] = std::move(value);
    return forged.dump();
  };
  json without = sent;
  without.erase("userInfo");
  json unnamed = sent;
  unnamed.erase("notification");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"an id the app never gave", changed("notification", "n99")},
      {"someone else's user info", changed("userInfo", {{"notificationId", "forged"}})},
      {"another body", changed("alertBody", "Free tea")},
      {"another badge", changed("badge", 99)},
      {"a field left out", without.dump()},
      {"no delivery id", unnamed.dump()},
  };
  for (const auto& [name, target] : cases) {
    SCOPED_TRACE(name);
    auto delivered = check(target);
    ASSERT_FALSE(delivered);
    EXPECT_LT(delivered.error().size(), 200u) << "one short line";
  }
  // Opened once, it is no longer delivered: the same target again is not taken.
  ASSERT_TRUE(check(genuine));
  ASSERT_TRUE(UIApplication::sharedApplication()->deviceTapBanner(activate(genuine)->delivery()));
  auto again = check(genuine);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("not one the app delivered"), std::string::npos) << again.error();
}

}  // namespace
