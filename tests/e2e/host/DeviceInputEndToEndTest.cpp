// Taps, drags, scrolling, typing and rotation from the console, as the page sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "HostFixture.h"

using namespace host_e2e;

namespace {

// The fixture's page with a field, a button and room to scroll; it notes the input it gets.
const std::string kInputPage = [] {
  // A zero-length replace inserts before the heading, so everything in kPage stays. The button
  // covers x 0 to 200 and y 100 to 200, the field y 0 to 40, which is why the tests tap at 50,150
  // and 20,20. The 3000px body leaves room to scroll in a 667-point viewport.
  std::string page = kPage;
  page.replace(page.find("<h1>"), 0,
               R"(<meta name="viewport" content="width=device-width">
<style>body{margin:0;height:3000px} #f{position:absolute;left:0;top:0;width:200px;height:40px}
#b{position:absolute;left:0;top:100px;width:200px;height:100px}</style>
<input id="f"><button id="b">b</button>
<script>
  window.seen = [];
  ['touchstart', 'touchmove', 'touchend', 'mousedown', 'mouseup', 'click', 'keydown'].forEach(
      function (t) {
        document.addEventListener(t, function (e) {
          var at = e.touches && e.touches[0] ? ' ' + e.touches[0].clientX + ',' + e.touches[0].clientY
                 : t === 'click' ? ' ' + e.clientX + ',' + e.clientY : '';
          seen.push(t + (e.key ? ':' + e.key : '') + at + (e.target.id ? ' #' + e.target.id : ''));
        }, true);
      });
  window.addEventListener('resize', function () { seen.push('resize ' + innerWidth + 'x' + innerHeight); });
  window.addEventListener('orientationchange', function () { seen.push('orientationchange ' + window.orientation); });
</script>)");
  // kPage is a pointer to a literal and is set before dynamic initialization begins, so this
  // lambda can read it while static objects are being built.
  return page;
}();

class DeviceInputEndToEnd : public HostEndToEnd {
 protected:
  // The page has to be in the bundle before the host starts. SetUp has already written the plain
  // kPage to the same file, and this overwrites it.
  HostProcess& startWithInputPage() {
    write(bundle_ / "www" / "index.html", kInputPage);
    return startLoaded();
  }
  // A missing reply becomes an empty object, so value() falls back to the caller's default.
  // Callers pass the default that fails their check: false where success is expected, true where a
  // refusal is. EXPECT is used because ASSERT cannot return from a function with a result.
  static json send(HostProcess& h, const json& command) {
    auto reply = h.command(command);
    EXPECT_TRUE(reply) << command.dump();
    return reply ? *reply : json::object();
  }
  // Gives an empty string when the page has noted nothing, which the refusal tests compare
  // against.
  static std::string seen(HostProcess& h) { return h.eval("seen.join('|')"); }
};

TEST_F(DeviceInputEndToEnd, ATapIsATouchThatThePageAlsoGetsAsAClick) {
  auto& h = startWithInputPage();
  auto reply = send(h, {{"cmd", "tap"}, {"x", 50}, {"y", 150}});
  ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
  // The click is the last event of a tap, so once it is noted the whole sequence can be compared.
  // The test is for a prefix because the entry goes on with coordinates.
  ASSERT_TRUE(waitForPage(h, "seen.some(function (s) { return s.indexOf('click') === 0; })"))
      << seen(h);
  // touchend has no coordinates because e.touches is empty once the only finger is lifted. The
  // recorder adds none for mousedown and mouseup.
  EXPECT_EQ(seen(h), "touchstart 50,150 #b|touchend #b|mousedown #b|mouseup #b|click 50,150 #b");
}

TEST_F(DeviceInputEndToEnd, TypingAndKeysReachTheFocusedField) {
  auto& h = startWithInputPage();
  ASSERT_TRUE(send(h, {{"cmd", "tap"}, {"x", 20}, {"y", 20}}).value("ok", false));
  // Text and keys go to whatever has the focus, so the field must have it before anything is
  // typed.
  ASSERT_TRUE(waitForPage(h, "document.activeElement.id === 'f'"));
  // The readable form takes the rest of the line as typed.
  h.sendLine("type héllo 你好");
  ASSERT_TRUE(send(h, {{"cmd", "key"}, {"key", "Backspace"}}).value("ok", false));
  ASSERT_TRUE(send(h, {{"cmd", "key"}, {"key", "Enter"}}).value("ok", false));
  // Backspace takes off one whole character, not one byte: "héllo 你好" becomes "héllo 你". Enter
  // adds nothing to a single-line field.
  EXPECT_EQ(h.eval("document.getElementById('f').value"), "héllo 你");
  // Finding the two entries side by side shows that the keys arrived in order, with no keydown
  // between them, and that both went to the field.
  EXPECT_NE(seen(h).find("keydown:Backspace #f|keydown:Enter #f"), std::string::npos) << seen(h);
}

TEST_F(DeviceInputEndToEnd, ScrollAndDragMoveThePage) {
  auto& h = startWithInputPage();
  ASSERT_TRUE(send(h, {{"cmd", "scroll"}, {"dx", 0}, {"dy", 400}}).value("ok", false));
  // Waiting for exactly 400 also fixes the starting point for the drag below.
  ASSERT_TRUE(waitForPage(h, "scrollY === 400")) << h.eval("scrollY");
  // A finger moving up over the page pulls it further down, moving step by step.
  auto reply =
      send(h, {{"cmd", "drag"}, {"x1", 300}, {"y1", 600}, {"x2", 300}, {"y2", 200}, {"ms", 200}});
  // The finger travels from y 600 to y 200, which is 400 points, so the page would go from 400 to
  // about 800. The check below asks for more than 600, so the exact end position does not matter.
  ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
  EXPECT_TRUE(waitForPage(h, "scrollY > 600")) << h.eval("scrollY");
  // At least five touchmove entries show that the finger went through points in between and did
  // not jump from start to end.
  EXPECT_GE(std::stoi(h.eval(
                "seen.filter(function (s) { return s.indexOf('touchmove') === 0; }).length")),
            5);
  // clientX and clientY count from the viewport's corner, so the earlier scroll by 400 does not
  // shift the noted point.
  EXPECT_NE(seen(h).find("touchstart 300,600"), std::string::npos) << seen(h);
}

TEST_F(DeviceInputEndToEnd, InputOutsideTheViewportOrMalformedIsRefusedAndChangesNothing) {
  auto& h = startWithInputPage();
  // In a viewport of 375x667 the last valid point is 374,666, so x 375 and y 667 are the first
  // values outside. Each command has one bad coordinate, including the end of a drag and the
  // optional position of a scroll.
  const json refused[] = {
      {{"cmd", "tap"}, {"x", 375}, {"y", 10}},
      {{"cmd", "tap"}, {"x", -1}, {"y", 10}},
      {{"cmd", "drag"}, {"x1", 10}, {"y1", 10}, {"x2", 10}, {"y2", 667}},
      {{"cmd", "scroll"}, {"dx", 0}, {"dy", 10}, {"x", 10}, {"y", 1000}},
  };
  for (const auto& command : refused) {
    auto reply = send(h, command);
    EXPECT_FALSE(reply.value("ok", true)) << command.dump();
    EXPECT_NE(reply.value("error", "").find("outside the viewport (375x667)"), std::string::npos)
        << reply.dump();
  }
  // Taken before the two bad lines are sent, so that errors() counts from here on.
  const std::size_t from = h.lineCount();
  // 1e999 is valid JSON syntax but larger than a double can hold. In the next line, byte c3 opens
  // a two-byte UTF-8 sequence that 28 cannot continue.
  h.sendLine(R"({"cmd":"tap","x":1e999,"y":1})");
  h.sendLine("type \xc3\x28");
  auto errors = [&] {
    auto lines = h.lines();
    return std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                         [](const json& j) { return j.value("event", "") == "error"; });
  };
  // Both errors come before the next command is sent: the fixture would take an error that
  // arrives while it waits as that command's answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The deadline turns a missing error into a failed count below instead of an endless wait.
  while (errors() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(errors(), 2);
  // A full round trip after the bad lines gives a late third error time to show up before the
  // count is checked again.
  ASSERT_TRUE(h.command({{"cmd", "state"}}));
  EXPECT_EQ(errors(), 2);
  EXPECT_EQ(seen(h), "");
  EXPECT_EQ(h.eval("scrollY"), "0");
}

TEST_F(DeviceInputEndToEnd, WhileTheAppIsNotActiveInputIsRefusedAndThePageGetsNothing) {
  auto& h = startWithInputPage();
  // The field gets the focus while the app is still active, so the type and key commands below
  // have a target. The trailing 1 gives the evaluation a plain result.
  send(h, {{"cmd", "eval"}, {"script", "document.getElementById('f').focus(), 1"}});
  // These commands are well formed and their points lie inside the viewport, so the refusals below
  // can come only from the app's state.
  const json input[] = {
      {{"cmd", "tap"}, {"x", 50}, {"y", 150}},
      {{"cmd", "drag"}, {"x1", 10}, {"y1", 400}, {"x2", 10}, {"y2", 100}},
      {{"cmd", "scroll"}, {"dx", 0}, {"dy", 300}},
      {{"cmd", "type"}, {"text", "typed"}},
      {{"cmd", "key"}, {"key", "Enter"}},
  };
  ASSERT_EQ(send(h, {{"cmd", "home"}}).value("state", ""), "background");
  for (const auto& command : input) {
    auto reply = send(h, command);
    EXPECT_FALSE(reply.value("ok", true)) << command.dump();
    EXPECT_NE(reply.value("error", "").find("the app is not active (background)"),
              std::string::npos)
        << reply.dump();
  }
  EXPECT_EQ(seen(h), "");
  // The text before the bar is the scroll position and the text after it is the field's value, so
  // "0|" means not scrolled and nothing typed.
  EXPECT_EQ(h.eval("scrollY + '|' + document.getElementById('f').value"), "0|");
  // Back in front, the same finger reaches the page again.
  ASSERT_EQ(send(h, {{"cmd", "reopen"}}).value("state", ""), "active");
  // input[0] is the tap on the button that was refused in the background.
  EXPECT_TRUE(send(h, input[0]).value("ok", false));
  EXPECT_TRUE(waitForPage(h, "seen.indexOf('click 50,150 #b') >= 0")) << seen(h);
}

TEST_F(DeviceInputEndToEnd, TheDeviceTurnsOnlyWhereThePageAllowsAndThePageSeesIt) {
  auto& h = startWithInputPage();
  // Nothing in the bundle allows landscape: the page is asked first.
  auto reply = send(h, {{"cmd", "rotate"}, {"orientation", "landscape-left"}});
  // A refused turn still reports the orientation, which is the one the device has kept.
  EXPECT_FALSE(reply.value("ok", true)) << reply.dump();
  EXPECT_EQ(reply.value("orientation", ""), "portrait");
  EXPECT_EQ(h.eval("innerWidth + 'x' + innerHeight + ' ' + window.orientation"), "375x667 0");

  // The callback takes 0 and -90, the angles of portrait and landscape-left, and leaves out the 90
  // of landscape-right. The test uses that gap further down.
  h.eval("shell.shouldRotateToOrientation = function (d) { return d === 0 || d === -90; }; 1");
  reply = send(h, {{"cmd", "rotate"}, {"orientation", "landscape-left"}});
  ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
  EXPECT_EQ(reply.value("orientation", ""), "landscape-left");
  ASSERT_TRUE(waitForPage(h, "seen.indexOf('resize 667x375') >= 0")) << seen(h);
  ASSERT_TRUE(waitForPage(h, "seen.indexOf('orientationchange -90') >= 0")) << seen(h);
  // screen.orientation counts its angle from 0 to 359, so the page's -90 appears here as 270.
  EXPECT_EQ(h.eval("screen.orientation.type + ' ' + screen.orientation.angle"),
            "landscape-secondary 270");
  EXPECT_EQ(send(h, {{"cmd", "state"}}).value("orientation", ""), "landscape-left");
  // Points are of the turned viewport now.
  EXPECT_TRUE(send(h, {{"cmd", "tap"}, {"x", 600}, {"y", 300}}).value("ok", false));

  reply = send(h, {{"cmd", "rotate"}, {"orientation", "landscape-right"}});
  // The callback returns false for 90, so the device stays as it was.
  EXPECT_FALSE(reply.value("ok", true)) << reply.dump();
  EXPECT_EQ(reply.value("orientation", ""), "landscape-left");
  EXPECT_EQ(h.eval("String(window.orientation)"), "-90");

  ASSERT_TRUE(send(h, {{"cmd", "rotate"}, {"orientation", "portrait"}}).value("ok", false));
  EXPECT_TRUE(waitForPage(h, "innerWidth === 375 && window.orientation === 0")) << seen(h);
}

TEST_F(DeviceInputEndToEnd, WithoutAPageAnswerTheBundlesOrientationsDecide) {
  // Replaces the Info.plist from SetUp, which lists no orientations. This test installs no
  // rotation callback in the page.
  write(bundle_ / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.corvel.e2e</string>
<key>UISupportedInterfaceOrientations</key><array>
<string>UIInterfaceOrientationPortrait</string><string>UIInterfaceOrientationLandscapeRight</string>
</array></dict></plist>)");
  auto& h = startWithInputPage();
  // The flag says whether the turn is allowed. The order matters: upside-down is refused while the
  // device is in landscape-right, so the kept orientation differs from the starting one.
  const std::pair<const char*, bool> cases[] = {
      {"landscape-left", false},
      {"landscape-right", true},
      {"portrait-upside-down", false},
      {"portrait", true},
  };
  std::string current = "portrait";
  for (const auto& [orientation, turns] : cases) {
    auto reply = send(h, {{"cmd", "rotate"}, {"orientation", orientation}});
    // The default is the opposite of what is expected, so a reply without "ok" fails in both
    // directions.
    EXPECT_EQ(reply.value("ok", !turns), turns) << reply.dump();
    // Follows the last accepted turn, giving portrait, landscape-right, landscape-right and
    // portrait after the four commands.
    if (turns) current = orientation;
    EXPECT_EQ(reply.value("orientation", ""), current) << reply.dump();
  }
  EXPECT_NE(seen(h).find("orientationchange 90"), std::string::npos) << seen(h);
}

}  // namespace
