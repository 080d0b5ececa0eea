#pragma once
// One running app per desktop session, through GIO's GApplication on the session bus: the first
// launch owns the application's name; a later launch hands its URLs (or a bare "come to the
// front") to it and ends. Without a session bus the app runs alone.
//
// GLib thread only (construction, claim, destruction); the callbacks run there too.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DesktopSingleInstance {
 public:
  enum class Role { Primary, HandedOver, Alone };
  struct Claim {
    Role role = Role::Alone;
    std::string why;  // for Alone and for a hand-over that failed
  };
  struct Callbacks {
    std::function<void(const std::string& url)> opened;  // each URL a later launch hands over
    std::function<void()> activated;                     // a later launch without a URL
  };

  explicit DesktopSingleInstance(std::string applicationId);
  ~DesktopSingleInstance();
  DesktopSingleInstance(const DesktopSingleInstance&) = delete;
  DesktopSingleInstance& operator=(const DesktopSingleInstance&) = delete;

  // Registers on the session bus. HandedOver: `urls` (or an activation when empty) were delivered
  // to the running instance, and this one should end.
  Claim claim(const std::vector<std::string>& urls, Callbacks callbacks);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
