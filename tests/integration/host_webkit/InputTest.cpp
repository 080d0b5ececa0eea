// Input through the X server (XTest): every event reaches the page as a trusted one, at the
// point given in CSS pixels on a screen of device pixel ratio 2; a tap is a click, a drag a press,
// moves and a release (no scroll yet: see host/webkit/README.md), typing and keys the keyboard's
// events.
#include <nlohmann/json.hpp>

#include "EngineFixture.h"
#include "host/webkit/WebKitInput.h"

using namespace webkit_test;

namespace {

// Each event the page gets, to the bridge: its type, isTrusted, its point and key.
constexpr const char* kEventsPage = R"(<!doctype html>
<style>body { margin: 0; height: 3000px; } textarea { position: absolute; left: 10px; top: 600px;
  width: 200px; height: 60px; }</style>
<textarea id=t></textarea>
<script>
  for (const type of ['click', 'mousedown', 'mouseup', 'mousemove', 'wheel', 'keydown', 'input'])
    addEventListener(type, e => __shellBridge(JSON.stringify({type, trusted: e.isTrusted,
        x: e.clientX, y: e.clientY, key: e.key, value: document.getElementById('t').value,
        dpr: devicePixelRatio})), true);
  addEventListener('scroll', () => __shellBridge(JSON.stringify({type: 'scroll', y: scrollY})));
</script>)";

class InputTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    write("index.html", kEventsPage);
    startAndLoad("http://app.localhost/index.html");
    input_ = std::make_unique<WebKitInput>(engine_);
  }
  std::vector<nlohmann::json> events(const std::string& type) const {
    std::vector<nlohmann::json> found;
    for (const auto& m : recorder_->messages) {
      auto event = nlohmann::json::parse(m, nullptr, false);
      if (event.is_object() && event["type"] == type) found.push_back(event);
    }
    return found;
  }
  bool waitFor(const std::string& type, std::size_t count = 1) {
    return spinUntil([&] { return events(type).size() >= count; });
  }
  // Runs a gesture and answers its refusal (none when taken).
  std::optional<std::string> run(const std::function<void(WebKitInput::Done)>& gesture) {
    bool answered = false;
    std::optional<std::string> error;
    gesture([&](std::optional<std::string> e) {
      answered = true;
      error = std::move(e);
    });
    EXPECT_TRUE(spinUntil([&] { return answered; }));
    return error;
  }

  std::unique_ptr<WebKitInput> input_;
};

TEST_F(InputTest, ATapIsATrustedClickAtItsPoint) {
  EXPECT_EQ(run([&](auto done) { input_->tap(101, 203, done); }), std::nullopt);
  ASSERT_TRUE(waitFor("click"));
  for (const char* type : {"mousedown", "mouseup", "click"}) {
    auto event = events(type).at(0);
    EXPECT_EQ(event["trusted"], true) << type;
    EXPECT_EQ(event["x"], 101) << type;
    EXPECT_EQ(event["y"], 203) << type;
    EXPECT_EQ(event["dpr"], 2) << type;
  }
}

TEST_F(InputTest, ADragPressesMovesAndReleasesAlongItsLine) {
  EXPECT_EQ(run([&](auto done) {
              input_->drag(50, 100, 150, 300, std::chrono::milliseconds(200), done);
            }),
            std::nullopt);
  ASSERT_TRUE(waitFor("mouseup"));
  auto down = events("mousedown").at(0), up = events("mouseup").at(0);
  EXPECT_EQ(down["trusted"], true);
  EXPECT_EQ(std::make_pair(down["x"], down["y"]),
            std::make_pair(nlohmann::json(50), nlohmann::json(100)));
  EXPECT_EQ(std::make_pair(up["x"], up["y"]),
            std::make_pair(nlohmann::json(150), nlohmann::json(300)));
  // Moves along the way, each trusted and on the line from the start to the end.
  auto moves = events("mousemove");
  ASSERT_GE(moves.size(), 3u);
  for (const auto& move : moves) {
    EXPECT_EQ(move["trusted"], true);
    double x = move["x"], y = move["y"];
    EXPECT_NEAR(y - 100, (x - 50) * 2, 2.0) << move.dump();
  }
}

TEST_F(InputTest, TypedTextAndKeysReachTheFocusedField) {
  EXPECT_EQ(run([&](auto done) { input_->tap(50, 620, done); }), std::nullopt);
  ASSERT_TRUE(waitFor("click"));
  // Letters of either case, a character the keyboard's map has no key for, and a newline.
  const std::string text = "Hi é€\nx";
  EXPECT_EQ(run([&](auto done) { input_->type(text, done); }), std::nullopt);
  ASSERT_TRUE(spinUntil([&] {
    auto inputs = events("input");
    return !inputs.empty() && inputs.back()["value"] == text;
  })) << (events("input").empty() ? "no input" : events("input").back().dump());
  EXPECT_EQ(run([&](auto done) { input_->key("Backspace", done); }), std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return events("input").back()["value"] == "Hi é€\n"; }));
  for (const auto& key : events("keydown")) EXPECT_EQ(key["trusted"], true);
  EXPECT_EQ(events("keydown").back()["key"], "Backspace");
}

TEST_F(InputTest, WhatCannotBeDoneIsRefused) {
  EXPECT_TRUE(run([&](auto done) { input_->tap(-1, 10, done); }));
  EXPECT_TRUE(run([&](auto done) { input_->tap(390, 10, done); }));
  EXPECT_TRUE(
      run([&](auto done) { input_->drag(10, 10, 10, 900, std::chrono::milliseconds(0), done); }));
  EXPECT_EQ(run([&](auto done) { input_->key("NoSuchKey", done); }), "unknown key");
  EXPECT_TRUE(run([&](auto done) { input_->type("\xff\xfe", done); }));
  EXPECT_FALSE(WebKitInput::isKey("enter"));
  EXPECT_TRUE(WebKitInput::isKey("ArrowDown"));
  engine_->close();
  EXPECT_EQ(run([&](auto done) { input_->tap(10, 10, done); }), "the engine has closed");
}

}  // namespace
