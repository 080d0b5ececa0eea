// A turn of the phone: the viewport takes the turned CSS size, and the page reads the orientation
// the engine was given and hears `orientationchange` once its size is the new one.
#include <nlohmann/json.hpp>

#include "EngineFixture.h"

using namespace webkit_test;

namespace {

constexpr const char* kReadsOrientation = R"(<!doctype html><script>
  const now = () => JSON.stringify({w: innerWidth, h: innerHeight, type: screen.orientation.type,
      angle: screen.orientation.angle, orientation: window.orientation});
  __shellBridge('start ' + now());
  addEventListener('orientationchange', () => __shellBridge('turned ' + now()));
</script>)";

TEST_F(EngineTest, ATurnResizesTheViewportAndTellsThePage) {
  write("index.html", kReadsOrientation);
  startAndLoad("http://app.localhost/index.html");
  ASSERT_TRUE(spinUntil([&] { return !recorder_->messages.empty(); }));
  EXPECT_EQ(recorder_->messages[0],
            R"(start {"w":390,"h":844,"type":"portrait-primary","angle":0,"orientation":0})");

  auto screen = engine_->screen();
  std::swap(screen.width, screen.height);
  screen.orientationType = "landscapeSecondary";
  screen.orientationAngle = 270;
  engine_->setScreen(screen);
  ASSERT_TRUE(spinUntil([&] { return recorder_->messages.size() >= 2; }));
  EXPECT_EQ(recorder_->messages[1],
            R"(turned {"w":844,"h":390,"type":"landscape-secondary","angle":270,"orientation":-90})");

  // A document that comes later starts turned.
  engine_->load("http://app.localhost/index.html?again");
  ASSERT_TRUE(spinUntil([&] { return recorder_->messages.size() >= 3; }));
  EXPECT_EQ(recorder_->messages[2],
            R"(start {"w":844,"h":390,"type":"landscape-secondary","angle":270,"orientation":-90})");
}

}  // namespace
