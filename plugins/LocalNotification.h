#pragma once
// The page's local notifications, icon badge and push token. Notifications are presented at
// once (addNotification) or kept until the application leaves the foreground
// (queueNotification); each one that reaches the application comes back to the page as the
// document event "receivedLocalNotification", the one the application was launched from
// included: the class holds that one from launch until the page asks with ready. Everything runs
// on the main thread.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/UILocalNotification.h"
#include "platform/webshell/ShellPlugin.h"

class LocalNotification : public ShellPlugin {
 public:
  // The plain initializer: no web view, no queue, no observers. Queued notifications are
  // presented through such a bare object.
  LocalNotification();
  // The web shell's initializer: the queue, and the observers of the application's broadcasts.
  explicit LocalNotification(Ref<UIWebView> webView);
  ~LocalNotification() override;

  // --- Class level ---
  // The class-load hook: called once at program start, before the application launches. It
  // starts the launch state afresh and observes did-finish-launching and will-terminate.
  static void load();
  static void didFinishLaunching(const NSNotification& notification);
  static void willTerminate(const NSNotification& notification);
  static bool hasLaunchNotification();
  static Ref<UILocalNotification> launchNotification();

  // --- Actions ---
  void ready(const PluginCommand& command);
  void addNotification(const PluginCommand& command);
  void queueNotification(const PluginCommand& command);
  void cancelNotification(const PluginCommand& command);
  void cancelAllNotifications(const PluginCommand& command);
  void getApplicationBadge(const PluginCommand& command);
  void setApplicationBadge(const PluginCommand& command);
  void getPushToken(const PluginCommand& command);

  // --- Other operations ---
  // The notification's object is the UILocalNotification that reached the application.
  void notificationReceived(const NSNotification& notification);
  void emptyNotificationQueue(const NSNotification& notification);
  void defaultBeep();
  void vibrate();

  // Id text -> options; none for the bare object.
  const std::optional<std::map<std::string, nlohmann::json>>& notificationQueue() const {
    return notificationQueue_;
  }

  // The script that raises the page event; the id goes in as a string literal, so the page gets
  // exactly its text and no id can run code.
  static std::string pageEventScript(bool active, const std::string& notificationId);

 private:
  void registerActions();

  std::optional<std::map<std::string, nlohmann::json>> notificationQueue_;
  bool observing_ = false;
};
