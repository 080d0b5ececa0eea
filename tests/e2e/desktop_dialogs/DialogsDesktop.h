#pragma once
// The dialogs' test desktop: one Xvfb with openbox for the whole run, a GLibThread of the test's
// own with GTK started on it, the dialogs under test, and a stand-in for the app's window (an
// xlogo the size of a phone) that they stand over. The app's side is this test's thread: it
// drives RunLoop::main() until the answer the dialogs post there arrives, and a presenter hands
// each presentation to the dialogs on the GLib thread, as the desktop session does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/desktop/DesktopDialogs.h"
#include "host/desktop/GLibThread.h"
#include "support/VirtualDisplay.h"

// Where the app's window stands on the test's screen.
struct AppWindowPlace {
  int x = 300, y = 40, width = 360, height = 640;
};

class DialogsDesktop : public ::testing::Environment {
 public:
  static DialogsDesktop& get();

  void SetUp() override;
  void TearDown() override;

  // Why the desktop is not usable; empty when it is.
  const std::string& error() const { return error_; }
  VirtualDisplay& display() { return *display_; }
  GLibThread& glib() { return *glib_; }
  // Runs `task` with the dialogs on the GLib thread and waits for it.
  void withDialogs(const std::function<void(DesktopDialogs&)>& task);
  // The same without waiting, from any thread (the presenter's way).
  void withDialogsLater(std::function<void(DesktopDialogs&)> task);
  unsigned long appWindow() const { return appWindow_; }
  const AppWindowPlace& appPlace() const { return place_; }

 private:
  std::string error_;
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<GLibThread> glib_;
  std::unique_ptr<DesktopDialogs> dialogs_;
  unsigned long appWindow_ = 0;
  AppWindowPlace place_;
};

// Each test: the app's main loop bound to the test's thread, the dialogs' presenter installed.
class DesktopDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Presents as the app does; the answers are kept by id.
  std::uint64_t show(const std::string& kind, nlohmann::json fields);
  // The answer of `id`, once RunLoop::main() has run it (or none at the deadline).
  std::optional<nlohmann::json> awaitAnswer(std::uint64_t id);
  // How many answers `id` has had so far (tasks already posted to the main loop are run first).
  std::size_t answerCount(std::uint64_t id);

  // The X id of the visible window titled exactly `title`, waiting for it to appear; 0 if none.
  unsigned long waitForWindow(const std::string& title);
  bool windowShown(const std::string& title);
  // Gives `window` the focus and types `keys` (xdotool key names) into it.
  void press(unsigned long window, const std::vector<std::string>& keys);
  void type(unsigned long window, const std::string& text);
  // Asks the window manager to close the window, as its close button does.
  void closeByWindowManager(unsigned long window);
  // The texts of every label in the dialog titled `title`, as GTK holds them.
  std::vector<std::string> labelsOf(const std::string& title);
  // What has the keyboard in the dialog titled `title`: the text of the focused button's label
  // (empty when nothing or no button has it), the focused widget's type ("GtkEntry"; empty when
  // nothing has it) and whether the window shows where the focus is.
  struct Focus {
    std::string button;
    std::string widget;
    bool visible = false;
  };
  Focus focusIn(const std::string& title);
  // focusIn() once it names `button` (a button's label or a widget's type), or as it stands at
  // the deadline: keys pressed reach GTK in their own time.
  Focus awaitFocus(const std::string& title, const std::string& button);
  // x, y, width, height of the window on the screen, with its frame.
  std::vector<int> geometryOf(unsigned long window);
  // Saves the screen to /tmp/desktop-dialogs-<name>.png.
  void screenshot(const std::string& name);
  // How many dialogs are up, after what the GLib thread was given so far.
  std::size_t shownCount();

  DialogsDesktop& desktop = DialogsDesktop::get();
  std::map<std::uint64_t, std::vector<nlohmann::json>> answers;
};
