// The browser's end as the host hears it: once, for a browser that was up and ended on its own,
// never for one the host closed.
#include <gtest/gtest.h>

#include <atomic>

#include "ScriptedConnection.h"
#include "host/chromium/ChromiumBrowser.h"

namespace chromium_browser_end_test {

using namespace std::chrono_literals;

TEST(ChromiumBrowserEndTest, ABrowserThatEndsOnItsOwnIsToldOnceAndOneTheHostClosesNever) {
  struct Case {
    const char* name;
    void (*end)(ChromiumBrowser&, ScriptedConnection&);
    int told;
  };
  const Case cases[] = {
      {"its process ended",
       [](ChromiumBrowser&, ScriptedConnection& c) {
         c.endFromBrowser();
         // What the dying reader says again is the same end.
         c.endFromBrowser();
       },
       1},
      {"the host closed it",
       [](ChromiumBrowser& b, ScriptedConnection& c) {
         b.close(1s);
         (void)c;
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<ScriptedConnection>();
    auto* connection = owned.get();
    auto connected = ChromiumBrowser::connect(std::move(owned), {});
    ASSERT_TRUE(connected) << connected.error();
    auto browser = connected.take();
    std::atomic<int> told{0};
    browser->setEndedHandler([&] { ++told; });
    EXPECT_TRUE(browser->isRunning());
    c.end(*browser, *connection);
    EXPECT_EQ(told.load(), c.told);
    EXPECT_FALSE(browser->isRunning());
    browser->setEndedHandler({});
    browser->close(1s);
  }
}

}  // namespace chromium_browser_end_test
