#pragma once
// A notification that comes back from the desktop as an action: a shell that keeps the app's
// notifications after the app has gone (GNOME Shell's org.gtk.Notifications) activates one by
// calling the app's "notification" action (org.freedesktop.Application's ActivateAction), which
// D-Bus activation delivers to a fresh start of the app when none runs. The action's parameter
// (its target) is what the app sent with the notification: JSON text of the banner's delivery id,
// alert body, sound, badge and user info.
//
// The target comes back from another process: it is bounded, parsed with a depth limit and
// checked field by field; anything else is refused with a one-line reason. Any peer on the
// session bus can call the action, with a notification of its own making: what the app takes
// from it, at launch or while it runs, is only a notification it delivered (deliveredIn).
#include <gio/gio.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/foundation/Result.h"
#include "platform/uikit/UILocalNotification.h"

class UIApplication;

class NotificationActivation {
 public:
  // The action's name without the "app." that a notification's default action carries.
  static constexpr const char* kAction = "notification";
  // The target's size: a banner's text and a small user info fit many times over.
  static constexpr std::size_t kTargetLimit = 16 * 1024;

  // The target sent with a banner (its presentation fields). Its body is cut and, should the
  // whole still pass the limit, the user info is left out: the app then knows the notification
  // by its delivery id alone.
  static std::string targetFor(const nlohmann::json& bannerFields);

  // An action activation as it came over the bus: its name and its parameter (null when none).
  static Result<NotificationActivation> read(const std::string& action, GVariant* parameter);

  // The delivered notification's id ("n3"), empty when the target named none.
  const std::string& delivery() const { return delivery_; }
  // The notification as the app wrote it: body, sound, badge and user info from the target.
  Ref<UILocalNotification> notification() const;
  // The device's own notification that this activation names: one the app delivered and still
  // lists, whose banner's target is what came back. Else why it is not, in a few words.
  Result<Ref<UILocalNotification>> deliveredIn(const UIApplication& app) const;

 private:
  std::string delivery_;
  nlohmann::json fields_ = nlohmann::json::object();
};
