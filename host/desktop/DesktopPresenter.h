#pragma once
// What the app shows, on a desktop: every presentation goes to the console (so a script beside
// the window sees every event, and answers through it as on the phone) and, by its kind, to the
// desktop's own handler for it (a dialog, a notification, a link opened in the desktop's
// handler). Kinds without a handler are the console's alone.
//
// Handlers are set before the first presentation (the session wires them at its start) and run
// on the presenting thread, the main thread; one that needs GTK posts to the GLib thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/Presenter.h"

class DesktopPresenter : public Presenter {
 public:
  using Handler = std::function<void(const Presentation&)>;

  explicit DesktopPresenter(std::shared_ptr<Presenter> console);
  void route(const std::string& kind, Handler handler);
  // Told when a presentation took its answer (from the console or the desktop).
  void onAnswered(std::function<void(std::uint64_t id)> answered);
  // Told when the app cancelled delivered notifications (their delivery ids).
  void onWithdrawn(std::function<void(const std::vector<std::string>&)> withdrawn);
  void present(const Presentation& presentation) override;
  void answered(std::uint64_t id) override;
  void withdrawn(const std::vector<std::string>& deliveries) override;

 private:
  std::shared_ptr<Presenter> console_;
  std::map<std::string, Handler> handlers_;
  std::function<void(std::uint64_t)> answered_;
  std::function<void(const std::vector<std::string>&)> withdrawn_;
};
