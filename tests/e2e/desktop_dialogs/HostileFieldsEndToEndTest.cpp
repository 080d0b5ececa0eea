// Fields shaped by a page: huge, many, markup, bad bytes. The dialogs show them as plain,
// bounded text in windows that fit the screen, and still answer as they should.
#include <glib.h>

#include <algorithm>
#include <thread>

#include "DialogsDesktop.h"
#include "host/desktop/DialogContent.h"

using namespace std::chrono_literals;

namespace hostile_fields_test {

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The length is passed explicitly, so a NUL byte inside a text makes it invalid instead of ending
// the check early.
bool allValid(const std::vector<std::string>& texts) {
  return std::all_of(texts.begin(), texts.end(), [](const std::string& t) {
    return g_utf8_validate(t.data(), static_cast<gssize>(t.size()), nullptr);
  });
}

TEST_F(DesktopDialogsTest, APageSizedAlertIsShownPlainAndBounded) {
  const std::string title = "<b>Bold</b> & _x";
  std::string message = "<span foreground='red'>red</span> bad\xff\xfe bytes ";
  while (message.size() < 100 * 1024) message += "all work and no play ";
  // A thousand buttons, numbered 0 to 999, with the last as the cancel one, so the cancel button
  // lies far beyond what the dialog shows from the front of the list.
  nlohmann::json buttons = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) buttons.push_back("_Button <i>" + std::to_string(i) + "</i>");

  auto id = show(
      "alert",
      {{"title", title}, {"message", message}, {"buttons", buttons}, {"cancelButtonIndex", 999}});
  unsigned long window = waitForWindow(title);
  ASSERT_NE(window, 0u);
  std::this_thread::sleep_for(300ms);
  screenshot("alert-hostile");

  auto labels = labelsOf(title);
  EXPECT_TRUE(allValid(labels));
  // The title as typed: no markup taken, no mnemonic.
  EXPECT_TRUE(contains(labels, title));
  EXPECT_TRUE(contains(labels, "_Button <i>0</i>"));
  EXPECT_TRUE(contains(labels, "_Button <i>999</i>"));  // the cancel button, past the cap
  // One from the middle, neither among the first buttons nor the cancel one, proves that the list
  // really was cut.
  EXPECT_FALSE(contains(labels, "_Button <i>500</i>"));
  // Compared by its beginning only, because the end of the message may be cut. The bytes 0xff and
  // 0xfe each become one U+FFFD, and the markup stays as typed.
  auto shownMessage = std::find_if(labels.begin(), labels.end(), [](const std::string& t) {
    return t.rfind("<span foreground='red'>red</span> bad\uFFFD\uFFFD bytes", 0) == 0;
  });
  ASSERT_NE(shownMessage, labels.end());
  // The limit counts characters, not bytes: each U+FFFD takes three bytes in UTF-8 but counts
  // once.
  EXPECT_LE(g_utf8_strlen(shownMessage->c_str(), -1),
            static_cast<glong>(AlertContent::kMessageChars));

  // The window fits the screen.
  auto geometry = geometryOf(window);
  // Position plus size gives the right and bottom edges, held against the 1024 by 768 screen that
  // DialogsDesktop::SetUp() asks for.
  EXPECT_GE(geometry[0], 0);
  EXPECT_GE(geometry[1], 0);
  EXPECT_LE(geometry[0] + geometry[2], 1024);
  EXPECT_LE(geometry[1] + geometry[3], 768);

  press(window, {"Escape"});
  auto answer = awaitAnswer(id);
  ASSERT_TRUE(answer.has_value());
  // The answer is the button's index in the page's full list, not its place among the buttons that
  // were shown.
  EXPECT_EQ(*answer, nlohmann::json({{"button", 999}}));
}

TEST_F(DesktopDialogsTest, HostileShareAndComposerFieldsAreShownSafely) {
  nlohmann::json targets = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) targets.push_back("<b>t" + std::to_string(i) + "</b>");
  // The text ends in a lone 0xc0, which is not valid UTF-8, and the picture is no JPEG. The sheet
  // has to appear regardless.
  auto share = show("share", {{"text", std::string(100 * 1024, 'x') + "\xc0"},
                              {"image", {{"picture", "data:image/jpeg;base64,////not a jpeg"}}},
                              {"targets", targets}});
  unsigned long window = waitForWindow("Share");
  ASSERT_NE(window, 0u);
  auto labels = labelsOf("Share");
  EXPECT_TRUE(allValid(labels));
  EXPECT_TRUE(contains(labels, "<b>t0</b>"));
  // The last target shown is number 15 and number 16 is missing, so sixteen of the thousand are
  // kept.
  EXPECT_TRUE(contains(labels, "<b>t15</b>"));
  EXPECT_FALSE(contains(labels, "<b>t16</b>"));
  press(window, {"Return"});  // the first target has the focus
  auto chosen = awaitAnswer(share);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, nlohmann::json({{"target", "<b>t0</b>"}}));

  std::string body = "\x01<b>hi</b>\xff";
  // One recipient is a number instead of a string, and the composer must still open.
  auto composer = show("composer", {{"body", body}, {"recipients", {"<i>+1555</i>", 42}}});
  window = waitForWindow("New Message");
  ASSERT_NE(window, 0u);
  std::string shownBody;
  // Walks the widget trees on the GLib thread with a stack of its own, looking for the text view,
  // because labelsOf() collects only labels and would miss the body.
  desktop.glib().run([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next) {
      std::vector<GtkWidget*> stack = {GTK_WIDGET(at->data)};
      while (!stack.empty()) {
        GtkWidget* widget = stack.back();
        stack.pop_back();
        if (GTK_IS_TEXT_VIEW(widget)) {
          GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
          GtkTextIter start, end;
          gtk_text_buffer_get_bounds(buffer, &start, &end);
          // Returns a newly allocated copy, so it is stored in the string first and then freed.
          gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
          shownBody = text;
          g_free(text);
        }
        if (GTK_IS_CONTAINER(widget)) {
          GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
          for (GList* child = children; child; child = child->next)
            stack.push_back(GTK_WIDGET(child->data));
          g_list_free(children);
        }
      }
    }
    g_list_free(windows);
  });
  // The control byte 0x01 and the invalid 0xff are each replaced by one U+FFFD, while the tags
  // between them are kept as plain text.
  EXPECT_EQ(shownBody, "\uFFFD<b>hi</b>\uFFFD");
  press(window, {"Escape"});
  auto cancelled = awaitAnswer(composer);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, nlohmann::json({{"result", 0}}));
}

}  // namespace hostile_fields_test
