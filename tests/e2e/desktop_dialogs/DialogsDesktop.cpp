#include "DialogsDesktop.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/uikit/Presenter.h"
#include "support/Deadlines.h"

namespace {

constexpr auto kAnswerDeadline = kLoadedMachineWait;

// xdotool's names are extended regular expressions: a title is matched as it is.
std::string exactly(const std::string& title) {
  // The anchors force a match of the whole title, and each special character gets a backslash:
  // "a.b" becomes "^a\.b$", which no longer matches "axb".
  std::string out = "^";
  for (char c : title) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out + "$";
}

// The form in which closeByWindowManager() passes an id to wmctrl: 255 becomes "0xff".
std::string hex(unsigned long window) {
  std::ostringstream out;
  out << "0x" << std::hex << window;
  return out.str();
}

// Has the signature of a GtkCallback so that it can pass itself to gtk_container_forall() and go
// down the whole tree. `out` must point to a vector of strings. Unlike a foreach, forall also
// visits a container's internal children.
void collectLabels(GtkWidget* widget, gpointer out) {
  if (GTK_IS_LABEL(widget))
    static_cast<std::vector<std::string>*>(out)->push_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collectLabels, out);
}

// Hands each presentation to the dialogs on the GLib thread, as the desktop session does.
class DialogsPresenter : public Presenter {
 public:
  void present(const Presentation& presentation) override {
    DialogsDesktop::get().withDialogsLater(
        [presentation](DesktopDialogs& dialogs) { dialogs.present(presentation); });
  }
};

}  // namespace

// The function-local static makes the object on the first call, so it does not matter which file's
// static initialisers run first; the fixture and the registration below get the same one.
DialogsDesktop& DialogsDesktop::get() {
  // Owned by gtest once added; set up before the first test and torn down after the last.
  static DialogsDesktop* desktop = [] {
    auto* made = new DialogsDesktop();
    ::testing::AddGlobalTestEnvironment(made);
    return made;
  }();
  return *desktop;
}

// Registered before main runs, so that gtest sets it up.
[[maybe_unused]] static DialogsDesktop& registered = DialogsDesktop::get();

// A step that fails fills error_ and returns, leaving later members null, so callers must look at
// error() before using them.
void DialogsDesktop::SetUp() {
  display_ = std::make_unique<VirtualDisplay>(
      VirtualDisplay::Options{.windowManager = true, .width = 1024, .height = 768});
  if (!display_->ready()) {
    error_ = "no test desktop: " + display_->error();
    return;
  }
  // This process is the dialogs' GTK client on the test's own display, and reaches nothing of
  // the machine's own desktop: no Wayland, no session bus, no settings daemon.
  setenv("DISPLAY", display_->display().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvel-test-no-session-bus", 1);

  // The thread is made only after the environment is set, because GTK reads those variables when
  // it opens its display.
  glib_ = std::make_unique<GLibThread>();
  bool started = false;
  // run() returns once the task is done, which is why `started` can be captured by reference and
  // read right after. The dialogs are created inside the task so that they belong to the GLib
  // thread.
  glib_->run([&] {
    started = DesktopDialogs::start();
    if (started) dialogs_ = std::make_unique<DesktopDialogs>();
  });
  if (!started) {
    error_ = "GTK did not start on " + display_->display();
    return;
  }

  std::ostringstream geometry;
  // With the default place this gives "360x640+300+40".
  geometry << place_.width << "x" << place_.height << "+" << place_.x << "+" << place_.y;
  display_->spawn({"xlogo", "-geometry", geometry.str()});
  // With --sync the search waits for the window to exist, since spawn() does not wait for it to
  // appear.
  auto found = display_->run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^xlogo$"});
  if (!found.ok()) {
    error_ = "the app's window did not show: " + found.err;
    return;
  }
  appWindow_ = std::stoul(found.out);
  // Let openbox place and frame it before the dialogs are centred on it.
  display_->run({"xdotool", "windowmove", "--sync", std::to_string(appWindow_),
                 std::to_string(place_.x), std::to_string(place_.y)});
  glib_->run([this] { dialogs_->setParentWindow(appWindow_); });
}

void DialogsDesktop::TearDown() {
  // The dialogs hold GTK widgets, so they are destroyed on the GLib thread while it still runs;
  // the thread goes next and the display it talks to last. The check covers a SetUp() that stopped
  // before the thread was made.
  if (glib_) glib_->run([this] { dialogs_.reset(); });
  glib_.reset();
  display_.reset();
}

void DialogsDesktop::withDialogs(const std::function<void(DesktopDialogs&)>& task) {
  glib_->run([&] { task(*dialogs_); });
}

void DialogsDesktop::withDialogsLater(std::function<void(DesktopDialogs&)> task) {
  // The task is moved into the closure because the caller does not wait for it. It may therefore
  // run when the dialogs are already gone, and is dropped in that case.
  glib_->post([this, task = std::move(task)] {
    if (dialogs_) task(*dialogs_);
  });
}

void DesktopDialogsTest::SetUp() {
  // When this fails gtest skips the test's body but still calls TearDown(), which is why that one
  // looks at the error again.
  ASSERT_TRUE(desktop.error().empty()) << desktop.error();
  RunLoop::main().reset();
  RunLoop::main().bindToCurrentThread();
  Presenting::reset();
  Presenting::setPresenter(std::make_shared<DialogsPresenter>());
}

void DesktopDialogsTest::TearDown() {
  if (!desktop.error().empty()) return;
  // What a failed test left up is taken away, so that the next one starts on a clear screen.
  for (const auto& [id, got] : answers) Presenting::present("dismiss", {{"presentation", id}});
  // Waits for the GLib thread, behind the dismisses just handed to it. The presenter is removed
  // only afterwards, since those dismisses travel through it.
  desktop.withDialogs([](DesktopDialogs& dialogs) { dialogs.setMessageSender({}); });
  Presenting::setPresenter(nullptr);
  Presenting::reset();
  RunLoop::main().reset();
}

std::uint64_t DesktopDialogsTest::show(const std::string& kind, nlohmann::json fields) {
  // The callback needs the id, but the id is known only when present() returns. Both share this
  // cell, which is filled before the test's thread goes on to run its main loop.
  auto id = std::make_shared<std::uint64_t>(0);
  *id = Presenting::present(kind, std::move(fields), [this, id](const nlohmann::json& answer) {
    answers[*id].push_back(answer);
  });
  // Makes an empty entry at once, so that TearDown() also dismisses presentations that never got
  // an answer.
  answers[*id];
  return *id;
}

// Only the first answer is returned; a test that cares about repeats asks answerCount() as well.
std::optional<nlohmann::json> DesktopDialogsTest::awaitAnswer(std::uint64_t id) {
  RunLoop::main().runUntil([&] { return !answers[id].empty(); },
                           std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerDeadline));
  if (answers[id].empty()) return std::nullopt;
  return answers[id].front();
}

std::size_t DesktopDialogsTest::answerCount(std::uint64_t id) {
  // The order matters: the empty task waits for earlier work on the GLib thread, and draining then
  // runs the answers which that work posted.
  desktop.glib().run([] {});
  RunLoop::main().drain();
  return answers[id].size();
}

unsigned long DesktopDialogsTest::waitForWindow(const std::string& title) {
  // xdotool gives up with an X error when a window goes while it walks the tree (the last
  // dialog closing, say), so a failed search is tried again until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
  // Searches at least once, then every 100 ms. If several windows match, the first id printed is
  // the one returned.
  do {
    auto found =
        desktop.display().run({"xdotool", "search", "--onlyvisible", "--name", exactly(title)});
    if (found.ok() && !found.out.empty()) return std::stoul(found.out);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

// Looks once without waiting, so callers must first let the GLib thread finish its work. A search
// that finds nothing and one that fails both give false.
bool DesktopDialogsTest::windowShown(const std::string& title) {
  auto found =
      desktop.display().run({"xdotool", "search", "--onlyvisible", "--name", exactly(title)});
  return found.ok() && !found.out.empty();
}

void DesktopDialogsTest::press(unsigned long window, const std::vector<std::string>& keys) {
  // The keys are sent to whichever window has the focus, so the command waits for the activation
  // to finish before any are pressed.
  auto activated =
      desktop.display().run({"xdotool", "windowactivate", "--sync", std::to_string(window)});
  EXPECT_TRUE(activated.ok()) << activated.err;
  std::vector<std::string> command = {"xdotool", "key", "--clearmodifiers", "--delay", "80"};
  command.insert(command.end(), keys.begin(), keys.end());
  auto pressed = desktop.display().run(command);
  EXPECT_TRUE(pressed.ok()) << pressed.err;
}

void DesktopDialogsTest::type(unsigned long window, const std::string& text) {
  desktop.display().run({"xdotool", "windowactivate", "--sync", std::to_string(window)});
  auto typed = desktop.display().run({"xdotool", "type", "--delay", "40", text});
  EXPECT_TRUE(typed.ok()) << typed.err;
}

void DesktopDialogsTest::closeByWindowManager(unsigned long window) {
  auto closed = desktop.display().run({"wmctrl", "-i", "-c", hex(window)});
  EXPECT_TRUE(closed.ok()) << closed.err;
}

std::vector<std::string> DesktopDialogsTest::labelsOf(const std::string& title) {
  std::vector<std::string> labels;
  desktop.glib().run([&] {
    // The list is a fresh one to be freed here, but the windows in it still belong to GTK, so only
    // the list is released. A window may have no title, hence the null check before comparing.
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next) {
      auto* window = GTK_WINDOW(at->data);
      const char* shown = gtk_window_get_title(window);
      if (gtk_widget_get_visible(GTK_WIDGET(window)) && shown && title == shown)
        collectLabels(GTK_WIDGET(window), &labels);
    }
    g_list_free(windows);
  });
  return labels;
}

DesktopDialogsTest::Focus DesktopDialogsTest::focusIn(const std::string& title) {
  Focus focus;
  desktop.glib().run([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next) {
      auto* window = GTK_WINDOW(at->data);
      const char* shown = gtk_window_get_title(window);
      if (!gtk_widget_get_visible(GTK_WIDGET(window)) || !shown || title != shown) continue;
      focus.visible = gtk_window_get_focus_visible(window);
      GtkWidget* focused = gtk_window_get_focus(window);
      if (focused) focus.widget = G_OBJECT_TYPE_NAME(focused);
      if (focused && GTK_IS_BUTTON(focused)) {
        std::vector<std::string> labels;
        collectLabels(focused, &labels);
        if (!labels.empty()) focus.button = labels.front();
      }
    }
    g_list_free(windows);
  });
  return focus;
}

DesktopDialogsTest::Focus DesktopDialogsTest::awaitFocus(const std::string& title,
                                                         const std::string& button) {
  const auto deadline = std::chrono::steady_clock::now() + kLoadedMachineWait;
  Focus focus = focusIn(title);
  while (focus.button != button && focus.widget != button &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    focus = focusIn(title);
  }
  return focus;
}

std::vector<int> DesktopDialogsTest::geometryOf(unsigned long window) {
  auto shell =
      desktop.display().run({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  // The tool prints one KEY=value pair on each line, so "WIDTH=360" is stored as 360. A key that
  // was not printed reads as 0, because looking it up creates it.
  std::map<std::string, int> values;
  std::istringstream lines(shell.out);
  for (std::string line; std::getline(lines, line);) {
    auto equals = line.find('=');
    if (equals != std::string::npos)
      values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
  }
  return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

void DesktopDialogsTest::screenshot(const std::string& name) {
  // The GLib thread has drawn what it was given before the picture is taken.
  desktop.glib().run([] { gdk_display_sync(gdk_display_get_default()); });
  // Captures the root window, and so everything on the screen. The status checked is that of
  // convert, the last command in the pipe.
  auto saved = desktop.display().run(
      {"sh", "-c", "xwd -root -silent | convert xwd:- png:/tmp/desktop-dialogs-" + name + ".png"});
  EXPECT_TRUE(saved.ok()) << saved.err;
}

std::size_t DesktopDialogsTest::shownCount() {
  std::size_t count = 0;
  desktop.withDialogs([&](DesktopDialogs& dialogs) { count = dialogs.shownCount(); });
  return count;
}
