/*
 * Checks that a local notification survives being turned into JSON and back, that a copy shares no
 * user info with its source, and that repeat units map to seconds. The tests work on plain values
 * and need no application or sandbox.
 */
#include <gtest/gtest.h>

#include "platform/uikit/UILocalNotification.h"

namespace {

TEST(UILocalNotificationTest, EveryFieldSurvivesTheStoredForm) {
  UILocalNotification n;
  n.fireDate = 1700000000.5;
  n.timeZone = "Asia/Shanghai";
  n.alertBody = "你好";
  n.alertAction = "View";
  // False differs from the default, which the empty notification below shows to be true, so a
  // field lost on the way would be noticed.
  n.hasAction = false;
  n.soundName = UILocalNotificationDefaultSoundName;
  n.applicationIconBadgeNumber = -3;
  n.userInfo = {{"notificationId", "7"}, {"还不成功", 0}};
  n.repeatInterval = NSCalendarUnitMinute;
  // Going through dumped text and not just the JSON object also tests the fraction, the negative
  // number and the non-ASCII keys as they would be stored.
  auto back = UILocalNotification::fromJSON(nlohmann::json::parse(n.toJSON().dump()));
  EXPECT_TRUE(back->isEqual(n));
  EXPECT_EQ(back->description(), n.description());

  UILocalNotification empty;
  auto emptyBack = UILocalNotification::fromJSON(empty.toJSON());
  EXPECT_FALSE(emptyBack->fireDate);
  EXPECT_FALSE(emptyBack->alertBody);
  EXPECT_TRUE(emptyBack->hasAction);
  EXPECT_TRUE(emptyBack->userInfo.is_null());
  EXPECT_FALSE(emptyBack->isEqual(n));
}

TEST(UILocalNotificationTest, ACopyIsIndependent) {
  UILocalNotification n;
  n.userInfo = {{"notificationId", "a"}};
  auto c = n.copy();
  c->userInfo["notificationId"] = "b";
  EXPECT_EQ(n.userInfo["notificationId"], "a");
  EXPECT_FALSE(c->isEqual(n));
}

TEST(UILocalNotificationTest, RepeatIntervalsInSeconds) {
  // A week is 7 * 86400 = 604800 seconds. Era and 12345 give 0, the same as no repeat at all.
  const struct {
    unsigned long unit;
    double seconds;
  } cases[] = {
      {0, 0},
      {NSCalendarUnitMinute, 60},
      {NSCalendarUnitHour, 3600},
      {NSCalendarUnitDay, 86400},
      {NSCalendarUnitWeekOfYear, 604800},
      {NSCalendarUnitEra, 0},
      {12345, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UILocalNotification::secondsForRepeatInterval(c.unit), c.seconds) << c.unit;
}

}  // namespace
