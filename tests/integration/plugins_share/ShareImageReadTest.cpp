// The share sheet's image read against a loopback server: whatever the server does, the read
// ends within its bounds, and only a whole picture comes back as an image.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/foundation/RunLoop.h"
#include "plugins/ShareSheetLaunch.h"
#include "support/ImageFixtures.h"
#include "support/LoopbackHttpServer.h"

namespace {

class ShareImageRead : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().reset();
    RunLoop::main().bindToCurrentThread();
    server_.route("/picture.jpg", {.headers = {{"Content-Type", "image/jpeg"}},
                                   .body = fixtures::asString(fixtures::jpeg(40, 30))});
    server_.route("/slow.jpg", {.headers = {{"Content-Type", "image/jpeg"}},
                                .body = fixtures::asString(fixtures::jpeg(40, 30)),
                                .delay = std::chrono::seconds(20)});
    server_.route("/huge", {.generatedBodyBytes = 4u << 20});
    server_.route("/endless", {.endless = true});
    server_.route("/text", {.headers = {{"Content-Type", "text/plain"}}, .body = "hello"});
    server_.route("/gone", {.reset = true});
    server_.route("/missing.jpg",
                  {.status = 404, .body = fixtures::asString(fixtures::jpeg(40, 30))});
    server_.route("/bomb.png", {.body = fixtures::asString(fixtures::pngBomb(60000, 60000))});
  }
  void TearDown() override { RunLoop::main().reset(); }

  struct Outcome {
    Ref<UIImage> image;
  };
  // Reads with a one-second bound and 1 MiB at most; none when `done` never ran (the slow
  // route answers after 20 seconds, so only the bound ends its read in time).
  std::optional<Outcome> read(const std::string& address) {
    bool finished = false;
    Ref<UIImage> image;
    ShareSheetLaunch::fetchImage(address, {.maxImageBytes = 1u << 20, .timeoutSeconds = 1},
                                 [&](Ref<UIImage> got) {
                                   EXPECT_TRUE(RunLoop::main().isMainThread());
                                   image = std::move(got);
                                   finished = true;
                                 });
    RunLoop::main().runUntil([&] { return finished; }, std::chrono::seconds(15));
    if (!finished) return std::nullopt;
    return Outcome{image};
  }

  LoopbackHttpServer server_;
};

TEST_F(ShareImageRead, AReachablePictureIsDecoded) {
  auto outcome = read(server_.url("/picture.jpg"));
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->image);
  EXPECT_EQ(outcome->image->pixelWidth(), 40u);
  EXPECT_EQ(outcome->image->pixelHeight(), 30u);
}

TEST_F(ShareImageRead, EveryFailureEndsWithoutAnImageWithinTheBound) {
  std::string unreachable;
  {
    LoopbackHttpServer gone;  // nothing listens on its port once it has gone
    unreachable = gone.url("/a.jpg");
  }
  for (const std::string& address :
       {server_.url("/slow.jpg"), server_.url("/huge"), server_.url("/endless"),
        server_.url("/text"), server_.url("/gone"), server_.url("/missing.jpg"),
        server_.url("/bomb.png"), unreachable}) {
    SCOPED_TRACE(address);
    auto outcome = read(address);
    ASSERT_TRUE(outcome) << "the read never ended";
    EXPECT_FALSE(outcome->image);
  }
}

}  // namespace
