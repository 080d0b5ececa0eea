// Alerts as the desktop's own dialogs: found on the screen by their title, answered from the
// keyboard and by the window manager's close, standing over the app's window.
#include <gtk/gtk.h>

#include <thread>

#include "DialogsDesktop.h"

using namespace std::chrono_literals;

namespace alert_dialog_test {

const nlohmann::json twoButtons = {"Cancel", "OK"};
const nlohmann::json threeButtons = {"Cancel", "Save", "Delete"};
const nlohmann::json fiveButtons = {"One", "Two", "Three", "Four", "Never mind"};

// `cancel` and `answer` are zero-based positions in `buttons`; a `cancel` of -1 stands for an
// alert whose buttons include no cancel one.
struct KeyCase {
  const char* name;
  nlohmann::json buttons;
  long cancel;
  std::vector<std::string> keys;
  long answer;
};

// Runs a table of alerts one after another on the same desktop. gtest makes a new fixture object
// for each test, so the case number and the picture flag below start afresh in each one.
class AlertKeyboardTest : public DesktopDialogsTest {
 protected:
  // Each case: an alert shown, the keys pressed on it, the button that answers.
  void answerByKeys(const std::vector<KeyCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // A new title for each case, "Alert case 1" then "Alert case 2", keeps the exact title
      // search from finding the window of an earlier case.
      const std::string title = "Alert case " + std::to_string(++number_);
      auto id = show("alert", {{"title", title},
                               {"message", "Which one?"},
                               {"buttons", c.buttons},
                               {"cancelButtonIndex", c.cancel}});
      unsigned long window = waitForWindow(title);
      // A fatal assertion leaves only this helper, but that ends the loop too: the cases after a
      // failed one are not run.
      ASSERT_NE(window, 0u);
      // Only the first alert of a test is pictured. Both keyboard tests use the same picture name,
      // so the later one overwrites the file.
      if (number_ == 1) {
        std::this_thread::sleep_for(300ms);  // drawn before the picture
        screenshot("alert");
      }
      // More than three buttons picks out the five-button cases, and the flag keeps the picture to
      // the first of them.
      if (c.buttons.size() > 3 && !fiveShot_) {
        std::this_thread::sleep_for(300ms);
        screenshot("alert-buttons");
        fiveShot_ = true;
      }
      press(window, c.keys);
      auto answer = awaitAnswer(id);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(*answer, nlohmann::json({{"button", c.answer}}));
      // answerCount() lets the GLib thread and the main loop finish what they were already given,
      // so a second answer queued behind the first would be counted here. The two checks after it
      // make sure that the answered alert has also left the screen.
      EXPECT_EQ(answerCount(id), 1u);
      EXPECT_EQ(shownCount(), 0u);
      EXPECT_FALSE(windowShown(title));
    }
  }

 private:
  int number_ = 0;
  bool fiveShot_ = false;
};

TEST_F(AlertKeyboardTest, EnterTakesTheDefaultButtonAndEscapeTheCancelOne) {
  // In these tables the default is the first button that is not the cancel one. With "Delete",
  // "Keep" and cancel at 1, Return answers 0; with "Cancel", "Save", "Delete" and cancel at 0, it
  // answers 1.
  answerByKeys({
      // Two buttons: Enter takes the one that is not cancel.
      {"two, Return", twoButtons, 0, {"Return"}, 1},
      {"two, Escape", twoButtons, 0, {"Escape"}, 0},
      {"two, cancel last, Return", {"Delete", "Keep"}, 1, {"Return"}, 0},
      {"three, Return", threeButtons, 0, {"Return"}, 1},
      {"three, Escape", threeButtons, 0, {"Escape"}, 0},
      // A lone button: Enter and Escape both acknowledge.
      {"one, Return", {"OK"}, -1, {"Return"}, 0},
      {"one, Escape", {"OK"}, -1, {"Escape"}, 0},
      // Buttons one under the other.
      {"five, Return", fiveButtons, 4, {"Return"}, 0},
      {"five, Escape", fiveButtons, 4, {"Escape"}, 4},
  });
}

// The focus starts on the default button and moves in the order the buttons are shown: left to
// right in a row, top to bottom in a list, and round from the last to the first.
TEST_F(AlertKeyboardTest, TabMovesFromTheDefaultButtonInTheButtonsOrder) {
  // Count from the default button. With three buttons it is 1, so Tab gives 2 and Shift+Tab gives
  // 0. With two buttons Tab goes from 1 round to 0, and a second Tab returns to 1. In the
  // five-button list the default is 0, so Shift+Tab wraps round to 4, and three Downs reach 3.
  answerByKeys({
      {"two, Tab Return", twoButtons, 0, {"Tab", "Return"}, 0},
      {"two, Tab Tab Return", twoButtons, 0, {"Tab", "Tab", "Return"}, 1},
      {"three, Tab Return", threeButtons, 0, {"Tab", "Return"}, 2},
      {"three, Shift+Tab Return", threeButtons, 0, {"shift+Tab", "Return"}, 0},
      {"five, Tab Tab Return", fiveButtons, 4, {"Tab", "Tab", "Return"}, 2},
      {"five, Shift+Tab Return", fiveButtons, 4, {"shift+Tab", "Return"}, 4},
      {"five, Down Down Down Return", fiveButtons, 4, {"Down", "Down", "Down", "Return"}, 3},
  });
}

// Each kind has its own form of cancel answer: the alert gives the index of its cancel button, the
// share sheet an empty object and the composer a result of 0.
TEST_F(DesktopDialogsTest, TheWindowManagersCloseIsTheCancelAnswer) {
  struct Case {
    const char* kind;
    nlohmann::json fields;
    const char* title;
    nlohmann::json answer;
  } cases[] = {
      {"alert",
       {{"title", "Close me"}, {"buttons", {"Later", "Update"}}, {"cancelButtonIndex", 0}},
       "Close me",
       {{"button", 0}}},
      {"share",
       {{"text", "Look"}, {"targets", {"email", "sms"}}},
       "Share",
       nlohmann::json::object()},
      {"composer", {{"body", "Hi"}, {"recipients", {"+15551234"}}}, "New Message", {{"result", 0}}},
  };
  // The titles differ between the cases, so each search can match only the window of its own kind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto id = show(c.kind, c.fields);
    unsigned long window = waitForWindow(c.title);
    ASSERT_NE(window, 0u);
    closeByWindowManager(window);
    auto answer = awaitAnswer(id);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(answerCount(id), 1u);
  }
}

TEST_F(DesktopDialogsTest, AnAlertWithoutACancelButtonWaitsForAButton) {
  // No cancelButtonIndex is given, which leaves Escape and the window's close with no button to
  // answer for.
  auto id = show("alert", {{"title", "Choose"}, {"buttons", {"Left", "Right"}}});
  unsigned long window = waitForWindow("Choose");
  ASSERT_NE(window, 0u);
  press(window, {"Escape"});
  closeByWindowManager(window);
  // The count comes after both attempts and flushes pending tasks first, so an answer already
  // under way would show up here. The window check then tells an alert that ignored the close from
  // one that vanished silently.
  EXPECT_EQ(answerCount(id), 0u);
  EXPECT_TRUE(windowShown("Choose"));
  press(window, {"Return"});  // the first button is the default
  auto answer = awaitAnswer(id);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, nlohmann::json({{"button", 0}}));
}

TEST_F(DesktopDialogsTest, ADialogStandsOverTheAppsWindowCentredAndModal) {
  auto id = show("alert", {{"title", "Over the app"}, {"buttons", {"OK"}}});
  unsigned long window = waitForWindow("Over the app");
  ASSERT_NE(window, 0u);

  auto transient =
      desktop.display().run({"xprop", "-id", std::to_string(window), "WM_TRANSIENT_FOR"});
  ASSERT_TRUE(transient.ok()) << transient.err;
  // The property is printed as text with the window id in hexadecimal after a '#'. std::stoul
  // skips the space that follows and accepts the 0x prefix in base 16.
  auto hash = transient.out.find('#');
  ASSERT_NE(hash, std::string::npos) << transient.out;
  EXPECT_EQ(std::stoul(transient.out.substr(hash + 1), nullptr, 16), desktop.appWindow());

  auto state = desktop.display().run({"xprop", "-id", std::to_string(window), "_NET_WM_STATE"});
  EXPECT_NE(state.out.find("_NET_WM_STATE_MODAL"), std::string::npos) << state.out;

  // Both places are measured on the screen instead of taken from AppWindowPlace, since the window
  // manager may have shifted the app's window. At its requested place the centre would be x = 300
  // + 360 / 2 = 480 and y = 40 + 640 / 2 = 360.
  auto app = geometryOf(desktop.appWindow());
  auto dialog = geometryOf(window);
  const int appCentreX = app[0] + app[2] / 2, appCentreY = app[1] + app[3] / 2;
  const int dialogCentreX = dialog[0] + dialog[2] / 2, dialogCentreY = dialog[1] + dialog[3] / 2;
  // Within a window frame's thickness of the app window's centre.
  EXPECT_NEAR(dialogCentreX, appCentreX, 30);
  EXPECT_NEAR(dialogCentreY, appCentreY, 40);

  // Answered at the end so that the modal dialog does not stay up into the next test.
  press(window, {"Return"});
  ASSERT_TRUE(awaitAnswer(id).has_value());
}

TEST_F(DesktopDialogsTest, DismissTakesADialogAwayWithoutAnAnswer) {
  struct Case {
    const char* kind;
    nlohmann::json fields;
    const char* title;
  } cases[] = {
      {"alert", {{"title", "Going away"}, {"buttons", {"OK"}}}, "Going away"},
      {"share", {{"targets", {"sms"}}}, "Share"},
      {"composer", {{"recipients", {"+15551234"}}}, "New Message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto id = show(c.kind, c.fields);
    ASSERT_NE(waitForWindow(c.title), 0u);
    EXPECT_TRUE(Presenting::isWaiting(id));
    // Straight to the dialogs, as the session's presenter hands a dismiss on.
    desktop.withDialogs([&](DesktopDialogs& dialogs) {
      EXPECT_TRUE(dialogs.present({0, "dismiss", {{"presentation", id}}}));
      // Waits until the X server has handled the requests made so far, the removal of the window
      // among them; without it the search below could still find the window.
      gdk_display_sync(gdk_display_get_default());
    });
    EXPECT_EQ(shownCount(), 0u);
    EXPECT_FALSE(windowShown(c.title));
    EXPECT_EQ(answerCount(id), 0u);
    // The dismiss bypassed Presenting, so the presentation is still registered there as waiting.
    // Taking a dialog down must not count as an answer to it.
    EXPECT_TRUE(Presenting::isWaiting(id));
  }
}

TEST_F(DesktopDialogsTest, OtherKindsAreNotShown) {
  for (const char* kind : {"banner", "badge", "sound", "openURL", "splash", "Alert", ""}) {
    // Starts as true so that the check fails unless present() itself returned false. The list
    // includes "Alert" and an empty kind, because kinds must match exactly, case included.
    bool shown = true;
    desktop.withDialogs([&](DesktopDialogs& dialogs) {
      shown = dialogs.present({7, kind, {{"title", "x"}, {"buttons", {"OK"}}}});
    });
    EXPECT_FALSE(shown) << kind;
  }
  EXPECT_EQ(shownCount(), 0u);
}

}  // namespace alert_dialog_test
