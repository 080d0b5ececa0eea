#pragma once
// The app with its LocalNotification plugin made at startup, as the bundle configures it, and
// the page's side: calls sent through the bridge, the page events and answers read back from
// the scripts that reached the web view.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "plugins/LocalNotification.h"

class LocalNotificationFixture : public AppFixture {
 protected:
  void SetUp() override;

  // Launches as the OS does; the options may carry the notification launched from.
  void launchWith(const NSLaunchOptions& options = {});
  Ref<LocalNotification> plugin() const;
  // The page calls the action (callback id "INVALID" means no callbacks), and the main thread
  // runs what that posted.
  void call(const std::string& action, const nlohmann::json& arguments,
            const std::string& callbackId = "INVALID");
  // The page events raised so far, as (active, id) read from their scripts; fails the test on a
  // script of another shape.
  std::vector<std::pair<bool, std::string>> pageEvents() const;
  // The system sounds played, in order.
  std::vector<long> sounds() const;
  // The page's success callbacks run so far, as (callback id, message); fails the test on a
  // script of another shape.
  std::vector<std::pair<std::string, nlohmann::json>> successCallbacks() const;
  // A notification with the id in its user info ("(none)" leaves the user info empty).
  static Ref<UILocalNotification> notificationWithId(const nlohmann::json& id);
  // The notifications presented and still scheduled (each repeats every minute).
  std::vector<Ref<UILocalNotification>> scheduled() const;
};
