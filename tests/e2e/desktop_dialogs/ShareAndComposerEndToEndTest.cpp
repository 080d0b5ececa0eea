// The share sheet and the composer as the desktop's own dialogs: a target chosen from the
// keyboard, and a message sent through the session's sender with the sender's own result.
#include <algorithm>
#include <mutex>
#include <thread>

#include "DialogsDesktop.h"
#include "platform/foundation/JSONBytes.h"
#include "support/ImageFixtures.h"

using namespace std::chrono_literals;

namespace share_and_composer_test {

// What the session's sender was given, from whichever thread it ran on.
struct Sent {
  std::mutex mutex;
  std::vector<std::string> recipients;
  std::string body;
  int calls = 0;
  void record(const std::vector<std::string>& to, const std::string& text) {
    std::lock_guard lock(mutex);
    recipients = to;
    body = text;
    ++calls;
  }
};

// Drives the share sheet and the message composer through a real window and keyboard, and checks
// the JSON each one answers with. The tests follow one path: show() opens a dialog and gives its
// id, waitForWindow() finds the window by title, press() and type() send keys, and awaitAnswer()
// waits for the answer to that id. GTK widgets are read in a task given to desktop.glib().run().
// Tests that press Send set the message sender through desktop.withDialogs() before the composer
// is shown.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(DesktopDialogsTest, AShareTargetIsChosenFromTheKeyboard) {
  // The picture is 320 by 240, wider than the 200 pixels checked below, so the check passes only
  // if the sheet has scaled it down.
  const std::string picture =
      "data:image/jpeg;base64," + ns::base64Encode(fixtures::asString(fixtures::jpeg(320, 240)));
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    nlohmann::json answer;
  } cases[] = {
      {"Return takes the first", {"Return"}, {{"target", "sinaweibo"}}},
      {"Escape cancels", {"Escape"}, nlohmann::json::object()},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = show("share", {{"text", "A picture from the app"},
                             {"image", {{"width", 320}, {"height", 240}, {"picture", picture}}},
                             {"targets", {"sinaweibo", "wechatsession", "email", "sms"}}});
    unsigned long window = waitForWindow("Share");
    ASSERT_NE(window, 0u);
    // Both rows show the same sheet, so its labels and picture are checked once and the Escape row
    // goes straight to the keys.
    if (first) {
      auto labels = labelsOf("Share");
      for (const char* name : {"Sina Weibo", "WeChat", "Email", "SMS", "A picture from the app"})
        EXPECT_TRUE(contains(labels, name)) << name;
      // The picture is shown, scaled into the sheet.
      bool pictureShown = false;
      // The widgets are read inside run(), and pictureShown is tested right after it, which relies
      // on run() returning once the task is done. The two GLists belong to the caller and are
      // freed here; the widgets they list do not.
      desktop.glib().run([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* at = windows; at; at = at->next) {
          GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(at->data));
          GList* children = gtk_container_get_children(GTK_CONTAINER(area));
          for (GList* child = children; child; child = child->next)
            if (GTK_IS_IMAGE(child->data) &&
                gtk_image_get_storage_type(GTK_IMAGE(child->data)) == GTK_IMAGE_PIXBUF)
              pictureShown =
                  gdk_pixbuf_get_width(gtk_image_get_pixbuf(GTK_IMAGE(child->data))) == 200;
          g_list_free(children);
        }
        g_list_free(windows);
      });
      EXPECT_TRUE(pictureShown);
      std::this_thread::sleep_for(300ms);
      screenshot("share");
      first = false;
    }
    press(window, c.keys);
    auto answer = awaitAnswer(id);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.answer);
    // One answer for this id, and no dialog left on screen that the next row's
    // waitForWindow("Share") could find instead of its own.
    EXPECT_EQ(answerCount(id), 1u);
    EXPECT_EQ(shownCount(), 0u);
  }
}

// The sheet starts on the first target; Tab and Shift+Tab go through the targets in the order
// shown and on to Cancel, the arrows go between the targets, and the focus is drawn where it is.
TEST_F(DesktopDialogsTest, TabAndTheArrowsMoveBetweenTheTargets) {
  // Each row gives the moves, the button they end on and the key that takes it. Four Tabs from
  // Sina Weibo pass WeChat, Email and SMS and end on Cancel, where Return answers with an empty
  // object, as Escape does in the test above.
  struct Case {
    const char* name;
    std::vector<std::string> moves;
    const char* focused;  // the button that has the keyboard after the moves
    const char* take;     // the key that takes it
    nlohmann::json answer;
  } cases[] = {
      {"Tab", {"Tab"}, "WeChat", "Return", {{"target", "wechatsession"}}},
      {"Tab Tab", {"Tab", "Tab"}, "Email", "Return", {{"target", "email"}}},
      {"Right Right", {"Right", "Right"}, "Email", "space", {{"target", "email"}}},
      {"Right Right Left",
       {"Right", "Right", "Left"},
       "WeChat",
       "Return",
       {{"target", "wechatsession"}}},
      {"Tab Tab Shift+Tab",
       {"Tab", "Tab", "shift+Tab"},
       "WeChat",
       "Return",
       {{"target", "wechatsession"}}},
      {"Tab past the last target",
       {"Tab", "Tab", "Tab", "Tab"},
       "Cancel",
       "Return",
       nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = show("share", {{"text", "Where to?"},
                             {"targets", {"sinaweibo", "wechatsession", "email", "sms"}}});
    unsigned long window = waitForWindow("Share");
    ASSERT_NE(window, 0u);
    // The moves are counted from the first target, so the focus must have settled there before the
    // first key goes out.
    EXPECT_EQ(awaitFocus("Share", "Sina Weibo").button, "Sina Weibo");
    press(window, c.moves);
    auto focus = awaitFocus("Share", c.focused);
    EXPECT_EQ(focus.button, c.focused);
    EXPECT_TRUE(focus.visible);
    if (c.moves == std::vector<std::string>{"Tab", "Tab"}) {
      std::this_thread::sleep_for(300ms);  // drawn before the picture
      screenshot("share-focus");
    }
    press(window, {c.take});
    auto answer = awaitAnswer(id);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(answerCount(id), 1u);
  }
}

TEST_F(DesktopDialogsTest, EscapeCancelsTheComposer) {
  auto id = show("composer", {{"body", "Hello"}, {"recipients", {"+15551234"}}});
  unsigned long window = waitForWindow("New Message");
  ASSERT_NE(window, 0u);
  std::this_thread::sleep_for(300ms);
  screenshot("composer");
  press(window, {"Escape"});
  auto answer = awaitAnswer(id);
  ASSERT_TRUE(answer.has_value());
  // Result 0 stands for a cancelled message, apart from the 1 and 2 that the next test expects for
  // sent and failed.
  EXPECT_EQ(*answer, nlohmann::json({{"result", 0}}));
}

TEST_F(DesktopDialogsTest, SendGoesThroughTheSessionsSenderAndPassesItsResultOn) {
  struct Case {
    const char* name;
    bool withSender;
    long result;      // what the sender reports
    bool fromThread;  // reported from a thread of the sender's own
    long answer;
  } cases[] = {
      {"sent", true, 1, false, 1},
      {"failed, from another thread", true, 2, true, 2},
      {"sent, from another thread", true, 1, true, 1},
      {"no sender: failed", false, 0, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = std::make_shared<Sent>();
    std::thread reporter;
    desktop.withDialogs([&](DesktopDialogs& dialogs) {
      if (!c.withSender) return dialogs.setMessageSender({});
      dialogs.setMessageSender([&, sent](const std::vector<std::string>& recipients,
                                         const std::string& body, ComposerDialog::SendDone done) {
        sent->record(recipients, body);
        if (c.fromThread) {
          reporter = std::thread([done, result = c.result] {
            done(result);
            done(0);  // a second report is ignored
          });
        } else {
          done(c.result);
        }
      });
    });
    auto id = show("composer", {{"body", "Hello"}, {"recipients", {"+15551234", "+15555678"}}});
    unsigned long window = waitForWindow("New Message");
    ASSERT_NE(window, 0u);
    // The body takes the keyboard first; the recipients are edited too, as on a phone.
    press(window, {"ctrl+End"});
    type(window, " there");
    press(window, {"alt+t", "ctrl+a"});
    type(window, "+15550000, +15551111");
    press(window, {"alt+s"});
    auto answer = awaitAnswer(id);
    if (reporter.joinable()) reporter.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, nlohmann::json({{"result", c.answer}}));
    EXPECT_EQ(answerCount(id), 1u);
    std::lock_guard lock(sent->mutex);
    if (c.withSender) {
      EXPECT_EQ(sent->calls, 1);
      EXPECT_EQ(sent->recipients, (std::vector<std::string>{"+15550000", "+15551111"}));
      EXPECT_EQ(sent->body, "Hello there");
    }
  }
}

// With no recipients, Return and alt+s must both leave the composer unanswered; once a number is
// typed, the same Return must send.
TEST_F(DesktopDialogsTest, SendWaitsForARecipient) {
  bool called = false;
  desktop.withDialogs([&](DesktopDialogs& dialogs) {
    dialogs.setMessageSender(
        [&](const std::vector<std::string>&, const std::string&, ComposerDialog::SendDone done) {
          called = true;
          done(1);
        });
  });
  auto id = show("composer", {{"body", "To nobody"}, {"recipients", nlohmann::json::array()}});
  unsigned long window = waitForWindow("New Message");
  ASSERT_NE(window, 0u);
  // The "To" field has the keyboard; Enter there would send, but there is no one to send to.
  press(window, {"Return", "alt+s"});
  EXPECT_EQ(answerCount(id), 0u);
  type(window, "+15551234");
  press(window, {"Return"});
  auto answer = awaitAnswer(id);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, nlohmann::json({{"result", 1}}));
  // `called` is written by the sender without a mutex, so an empty task makes a round trip through
  // the GLib loop before the test reads it.
  desktop.glib().run([] {});
  EXPECT_TRUE(called);
}

TEST_F(DesktopDialogsTest, TabGoesFromTheRecipientsToTheMessage) {
  std::vector<std::string> sentTo;
  std::string sentBody;
  desktop.withDialogs([&](DesktopDialogs& dialogs) {
    dialogs.setMessageSender([&](const std::vector<std::string>& recipients,
                                 const std::string& body, ComposerDialog::SendDone done) {
      sentTo = recipients;
      sentBody = body;
      done(1);
    });
  });
  auto id = show("composer", {{"body", "Hello"}, {"recipients", nlohmann::json::array()}});
  unsigned long window = waitForWindow("New Message");
  ASSERT_NE(window, 0u);
  // Without recipients the "To" field has the keyboard; Tab goes on to the message.
  type(window, "+15551234");
  // Tab must land in the message for ctrl+End and the typed text to turn "Hello" into "Hello
  // there"; had the focus stayed in "To", the recipient would be changed instead and both checks
  // below would fail.
  press(window, {"Tab", "ctrl+End"});
  type(window, " there");
  press(window, {"alt+s"});
  auto answer = awaitAnswer(id);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, nlohmann::json({{"result", 1}}));
  desktop.glib().run([] {});
  EXPECT_EQ(sentTo, std::vector<std::string>{"+15551234"});
  EXPECT_EQ(sentBody, "Hello there");
}

// The keyboard alone reaches every part of the composer: Tab goes from the message on to Cancel
// and Send and round to the recipients, Shift+Tab back, and never puts a tab in the message; the
// buttons take Enter and space, the "To" field's Enter sends.
TEST_F(DesktopDialogsTest, TabMovesThroughTheComposerAndTheButtonsKeepTheirKeys) {
  struct Case {
    const char* name;
    std::vector<std::string> moves;
    const char* focused;  // a button's label, or the type of the field that has the keyboard
    const char* take;     // the key that answers there
    long result;
  } cases[] = {
      {"Tab goes on to Cancel", {"Tab"}, "Cancel", "Return", 0},
      {"Tab Tab reaches Send", {"Tab", "Tab"}, "Send", "Return", 1},
      {"space takes Send", {"Tab", "Tab"}, "Send", "space", 1},
      {"Tab goes round to the recipients", {"Tab", "Tab", "Tab"}, "GtkEntry", "Return", 1},
      {"Shift+Tab goes back to the recipients", {"shift+Tab"}, "GtkEntry", "Return", 1},
      {"Tab from the recipients comes back to the message",
       {"shift+Tab", "Tab"},
       "GtkTextView",
       "alt+s",
       1},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = std::make_shared<Sent>();
    desktop.withDialogs([&](DesktopDialogs& dialogs) {
      dialogs.setMessageSender([sent](const std::vector<std::string>& recipients,
                                      const std::string& body, ComposerDialog::SendDone done) {
        sent->record(recipients, body);
        done(1);
      });
    });
    auto id = show("composer", {{"body", "Hello"}, {"recipients", {"+15551234"}}});
    unsigned long window = waitForWindow("New Message");
    ASSERT_NE(window, 0u);
    // With recipients given, the message has the keyboard first.
    EXPECT_EQ(awaitFocus("New Message", "GtkTextView").widget, "GtkTextView");
    press(window, c.moves);
    auto focus = awaitFocus("New Message", c.focused);
    EXPECT_TRUE(focus.button == c.focused || focus.widget == c.focused)
        << focus.button << " " << focus.widget;
    if (first && focus.button == "Send") {
      std::this_thread::sleep_for(300ms);  // the focus ring drawn
      screenshot("composer-focus");
      first = false;
    }
    press(window, {c.take});
    auto answer = awaitAnswer(id);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, nlohmann::json({{"result", c.result}}));
    EXPECT_EQ(answerCount(id), 1u);
    std::lock_guard lock(sent->mutex);
    EXPECT_EQ(sent->calls, c.result == 1 ? 1 : 0);
    if (sent->calls) {
      EXPECT_EQ(sent->body, "Hello") << "the keys went into the message";
      EXPECT_EQ(sent->recipients, std::vector<std::string>{"+15551234"});
    }
  }
}

}  // namespace share_and_composer_test
