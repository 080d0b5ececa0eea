// What a dialog shows, read from the fields a page may have shaped: lists capped, indexes that
// name nothing dropped, the cancel button kept, names a person knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/desktop/DialogContent.h"
#include "platform/foundation/JSONBytes.h"
#include "support/ImageFixtures.h"

namespace {

// The index is a button's place in the page's own list, not its place among the buttons shown. The
// two part ways once a list is capped, so the cap test compares these values.
std::vector<long> indexes(const AlertContent& alert) {
  std::vector<long> out;
  for (const auto& b : alert.buttons) out.push_back(b.index);
  return out;
}

std::vector<std::string> labels(const AlertContent& alert) {
  std::vector<std::string> out;
  for (const auto& b : alert.buttons) out.push_back(b.label);
  return out;
}

// A label carries its own index, "B0" up to "B999" for a count of 1000, so a label left after
// capping tells which entry of the page's list it came from.
nlohmann::json numbered(long count) {
  nlohmann::json buttons = nlohmann::json::array();
  for (long i = 0; i < count; ++i) buttons.push_back("B" + std::to_string(i));
  return buttons;
}

}  // namespace

// With a usable cancel index the default is the first other button: cancel 0 of two gives default
// 1, cancel 1 of two gives default 0. A lone cancel button is its own default, and without a
// cancel button the default is 0. A missing or mistyped list becomes a single "OK". An entry that
// is not text keeps its place under a numbered label counted from 1, so that the indexes after it
// still name the right button.
TEST(AlertContent, ButtonsCancelAndDefault) {
  struct Case {
    const char* name;
    nlohmann::json fields;
    std::vector<std::string> labels;
    // Empty when the page names no usable cancel button: the field absent, -1, equal to the count,
    // too large for a long, or a string such as "0".
    std::optional<long> cancel;
    long defaultIndex;
  } cases[] = {
      {"cancel first, one other",
       {{"buttons", {"Cancel", "OK"}}, {"cancelButtonIndex", 0}},
       {"Cancel", "OK"},
       0,
       1},
      {"cancel last",
       {{"buttons", {"Save", "Cancel"}}, {"cancelButtonIndex", 1}},
       {"Save", "Cancel"},
       1,
       0},
      {"only button", {{"buttons", {"OK"}}, {"cancelButtonIndex", -1}}, {"OK"}, std::nullopt, 0},
      {"only button is the cancel one",
       {{"buttons", {"Close"}}, {"cancelButtonIndex", 0}},
       {"Close"},
       0,
       0},
      {"no cancel, several", {{"buttons", {"A", "B", "C"}}}, {"A", "B", "C"}, std::nullopt, 0},
      {"no buttons at all", {{"title", "t"}}, {"OK"}, std::nullopt, 0},
      {"buttons not a list", {{"buttons", "OK"}}, {"OK"}, std::nullopt, 0},
      {"cancel past the end",
       {{"buttons", {"A", "B"}}, {"cancelButtonIndex", 2}},
       {"A", "B"},
       std::nullopt,
       0},
      {"cancel huge",
       {{"buttons", {"A", "B"}}, {"cancelButtonIndex", 18446744073709551615ULL}},
       {"A", "B"},
       std::nullopt,
       0},
      {"cancel not a number",
       {{"buttons", {"A", "B"}}, {"cancelButtonIndex", "0"}},
       {"A", "B"},
       std::nullopt,
       0},
      {"labels not text",
       {{"buttons", {1, nullptr, "C"}}, {"cancelButtonIndex", 2}},
       {"Button 1", "Button 2", "C"},
       2,
       0},
      {"markup and mnemonics are text",
       {{"buttons", {"_Save", "<i>x</i>"}}},
       {"_Save", "<i>x</i>"},
       std::nullopt,
       0},
  };
  // The case name goes out with each expectation, and none of them stops the loop, so one run
  // reports the failing rows together.
  for (const auto& c : cases) {
    auto alert = AlertContent::read(c.fields);
    EXPECT_EQ(labels(alert), c.labels) << c.name;
    EXPECT_EQ(alert.cancelIndex, c.cancel) << c.name;
    EXPECT_EQ(alert.defaultIndex, c.defaultIndex) << c.name;
  }
}

// The cap keeps the first kButtons entries. A cancel button beyond them is added after them, which
// makes one more than the cap, so that the dialog can still be dismissed as the page meant.
TEST(AlertContent, ManyButtonsAreCappedButTheCancelButtonStays) {
  std::vector<long> first;
  for (long i = 0; i < static_cast<long>(AlertContent::kButtons); ++i) first.push_back(i);

  // The cancel button is the last of 1000. It keeps index 999 although it is shown at position
  // kButtons, because the index is what names the button in the page's list.
  auto late = AlertContent::read({{"buttons", numbered(1000)}, {"cancelButtonIndex", 999}});
  auto expected = first;
  expected.push_back(999);
  EXPECT_EQ(indexes(late), expected);
  EXPECT_EQ(late.buttons.back().label, "B999");
  EXPECT_EQ(late.cancelIndex, 999);

  // Cancel index 3 is already among the first kButtons, so nothing is added and no button appears
  // twice. Button 0 is not the cancel button and stays the default.
  auto early = AlertContent::read({{"buttons", numbered(1000)}, {"cancelButtonIndex", 3}});
  EXPECT_EQ(indexes(early), first);
  EXPECT_EQ(early.defaultIndex, 0);
}

// The bounds count characters while size() counts bytes. A cut text of one-byte characters holds
// the bound less one, then an ellipsis of three bytes: bound + 2 bytes in all, which is under the
// + 4 allowed here.
TEST(AlertContent, TextsAreBounded) {
  auto alert = AlertContent::read({{"title", std::string(10000, 't')},
                                   {"message", std::string(100 * 1024, 'm')},
                                   {"buttons", {std::string(500, 'b')}}});
  EXPECT_LT(alert.title.size(), AlertContent::kTitleChars + 4);
  EXPECT_LT(alert.message.size(), AlertContent::kMessageChars + 4);
  EXPECT_LT(alert.buttons.front().label.size(), AlertContent::kButtonChars + 4);
}

// Targets keep the page's order. The second "sms", the number, the empty string and the identifier
// of 65 characters are dropped, while an unknown identifier of reasonable length stays and serves
// as its own name.
TEST(ShareContent, TargetsByTheNamesAPersonKnows) {
  auto share = ShareContent::read(
      {{"text", "Look"},
       {"targets",
        {"sinaweibo", "wechattimeline", "sms", "sms", 7, "", "brand-new", std::string(65, 'x')}}});
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& t : share.targets) got.emplace_back(t.identifier, t.name);
  std::vector<std::pair<std::string, std::string>> expected = {{"sinaweibo", "Sina Weibo"},
                                                               {"wechattimeline", "WeChat Moments"},
                                                               {"sms", "SMS"},
                                                               {"brand-new", "brand-new"}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(share.text, "Look");

  // The 1000 identifiers differ from one another, so dropping duplicates cannot explain the
  // smaller count: it is the cap that holds it at kTargets.
  nlohmann::json many = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) many.push_back("t" + std::to_string(i));
  EXPECT_EQ(ShareContent::read({{"targets", many}}).targets.size(), ShareContent::kTargets);
}

// The picture comes back as the decoded bytes, equal to the JPEG that was encoded. The png case
// carries those same JPEG bytes, so the declared type alone is enough to refuse it. In the last
// case the prefix adds 23 bytes to kPictureURLBytes characters, which puts the URL past its limit.
// A refused picture leaves an empty string.
TEST(ShareContent, ThePictureIsAJPEGDataURLOrNothing) {
  auto jpeg = fixtures::asString(fixtures::jpeg(8, 6));
  const std::string url = "data:image/jpeg;base64," + ns::base64Encode(jpeg);
  struct Case {
    const char* name;
    nlohmann::json image;
    std::string picture;
  } cases[] = {
      {"a JPEG", {{"width", 8}, {"height", 6}, {"picture", url}}, jpeg},
      {"no picture", {{"width", 8}, {"height", 6}}, ""},
      {"no image", nullptr, ""},
      {"another type", {{"picture", "data:image/png;base64," + ns::base64Encode(jpeg)}}, ""},
      {"an address, not data", {{"picture", "http://example.com/a.jpg"}}, ""},
      {"too large",
       {{"picture", "data:image/jpeg;base64," + std::string(ShareContent::kPictureURLBytes, 'A')}},
       ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShareContent::read({{"image", c.image}, {"targets", {"sms"}}}).pictureJPEG, c.picture)
        << c.name;
}

// The body may span lines, so its CRLF becomes one newline. A recipient is a single line, so a
// newline inside it becomes a space. Spaces around a recipient are trimmed, and entries that are
// empty or not text are dropped.
TEST(ComposerContent, RecipientsAsGivenAndAsTyped) {
  auto composer = ComposerContent::read(
      {{"body", "Hi\r\nthere"}, {"recipients", {" +15551234 ", "", 5, "+1555\n5678"}}});
  EXPECT_EQ(composer.body, "Hi\nthere");
  EXPECT_EQ(composer.recipients, (std::vector<std::string>{"+15551234", "+1555 5678"}));

  struct Case {
    std::string typed;
    std::vector<std::string> recipients;
  } cases[] = {
      {"+15551234, +15555678", {"+15551234", "+15555678"}},
      {" a ;b;; ,c ", {"a", "b", "c"}},
      {"", {}},
      {" , ; ", {}},
  };
  // Commas and semicolons both separate. Pieces are trimmed first and dropped if empty, so " a
  // ;b;; ,c " gives three recipients and " , ; " gives none.
  for (const auto& c : cases)
    EXPECT_EQ(ComposerContent::splitRecipients(c.typed), c.recipients) << c.typed;

  // Typed recipients meet the same kind of cap as a page's lists: 1000 distinct numbers are cut to
  // kRecipients.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += std::to_string(i) + ",";
  EXPECT_EQ(ComposerContent::splitRecipients(many).size(), ComposerContent::kRecipients);
  EXPECT_EQ(ComposerContent::read({{"recipients", nlohmann::json::array({std::string(5000, '1')})}})
                .recipients.front()
                .size(),
            ComposerContent::kRecipientChars - 1 + 3);  // cut, and the ellipsis is 3 bytes
}
