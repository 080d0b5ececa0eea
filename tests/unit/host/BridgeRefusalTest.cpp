// A refused bridge call's line says what called and from where, in one bounded line of plain
// text, whatever the page's side put in its origin or address.
#include <gtest/gtest.h>

#include <string>

#include "host/web/BridgeRefusal.h"
#include "platform/foundation/TextEncoding.h"

namespace bridge_refusal_test {

using Kind = BridgeRefusal::Kind;

TEST(BridgeRefusal, TheLineIsOneLineOfPlainTextWithinItsBound) {
  const std::string longOrigin = "http://" + std::string(5000, 'a') + ".test";
  struct Case {
    const char* name;
    BridgeRefusal refusal;
    std::string line;
  };
  const Case cases[] = {
      {"a frame in a page not known yet",
       {Kind::Frame, "http://a.test"},
       "bridge call refused from a frame of http://a.test inside the page (not known)"},
      {"an origin of the \"null\" the browser gives opaque ones",
       {Kind::Worker, "null"},
       "bridge call refused from a worker of an opaque origin"},
      {"control characters, C1 ones too",
       {Kind::Popup, "http://a\r\n\t\x7f\xc2\x85.test"},
       "bridge call refused from a popup of http://a?????.test"},
      {"bytes that are not UTF-8",
       {Kind::UnlistedOrigin, "http://\xff\xfe.test"},
       "bridge call refused from a page of the unlisted origin "
       "http://\xEF\xBF\xBD\xEF\xBF\xBD.test"},
      {"a target's type, bounded as well",
       {Kind::OtherTarget, "http://a.test", {}, "odd\ntype"},
       "bridge call refused from a target of type odd?type of http://a.test"},
      {"an origin past the bound",
       {Kind::Popup, longOrigin},
       "bridge call refused from a popup of " + longOrigin.substr(0, BridgeRefusal::kMaxShown) +
           "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.refusal.line(), c.line);
  }
  // A page's address past the bound is cut between characters, never inside one.
  std::string page = "http://a.test/x";
  for (int i = 0; i < 150; ++i) page += "\xC3\xA9";
  const std::string line = BridgeRefusal{Kind::Frame, "http://a.test", page}.line();
  const std::string head = "bridge call refused from a frame of http://a.test inside the page ";
  ASSERT_EQ(line.rfind(head, 0), 0u);
  EXPECT_EQ(line.substr(head.size()), page.substr(0, BridgeRefusal::kMaxShown - 1) + "...");
  EXPECT_EQ(ns::validUTF8(line), line);
}

TEST(BridgeRefusal, TheBrowsersTargetTypesNameTheirKind) {
  const std::pair<const char*, Kind> types[] = {
      {"iframe", Kind::Frame},
      {"page", Kind::Popup},
      {"tab", Kind::Popup},
      {"worker", Kind::Worker},
      {"shared_worker", Kind::Worker},
      {"service_worker", Kind::Worker},
      {"browser", Kind::OtherTarget},
      {"", Kind::OtherTarget},
  };
  for (const auto& [type, kind] : types) EXPECT_EQ(BridgeRefusal::ofTargetType(type), kind) << type;
}

}  // namespace bridge_refusal_test
