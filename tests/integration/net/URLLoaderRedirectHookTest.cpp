/*
 * Checks the allowRedirect option: the loader asks it once for a hop, with the source and the
 * target, before the target is requested. The same redirect runs twice, first allowed and then
 * refused.
 */
#include <string>
#include <vector>

#include "NetFixture.h"

namespace {

class URLLoaderRedirectHookTest : public NetFixture {};

TEST_F(URLLoaderRedirectHookTest, ARefusedRedirectFailsBeforeTheNextHop) {
  server.route("/from", {.status = 301, .headers = {{"Location", "/to"}}});
  server.route("/to", {.body = "arrived"});
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    std::vector<std::string> asked;
    URLLoader::Options options;
    options.consultSharedCache = false;
    options.allowRedirect = [&](const NSURL& from, const NSURL& to) {
      asked.push_back(from.path() + " -> " + to.path());
      return allow;
    };
    // The server counts over both passes: 0 becomes 1 when the hop is allowed, and stays 1 when it
    // is refused.
    std::size_t before = server.requestCount("/to");
    auto result = fetch(request(server.url("/from")), options);
    EXPECT_EQ(asked, std::vector<std::string>{"/from -> /to"});
    if (allow) {
      EXPECT_EQ(body(result), "arrived");
      EXPECT_EQ(server.requestCount("/to"), before + 1);
    } else {
      EXPECT_EQ(errorCode(result), NSURLErrorAppTransportSecurityRequiresSecureConnection);
      EXPECT_EQ(server.requestCount("/to"), before);
    }
  }
}

}  // namespace
