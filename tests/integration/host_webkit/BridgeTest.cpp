// The bridge: the top document of the app's origin reaches the handler, no frame does (of the
// same origin or another), and answers reach only the document that asked.
#include "EngineFixture.h"
#include "host/webkit/BridgeScripts.h"
#include "support/LoopbackHttpServer.h"

using namespace webkit_test;

namespace {

// What a frame tries: the binding (it has none) and the relay's event on its own document.
constexpr const char* kFrameTries = R"(<!doctype html><script>
  try { window.__shellBridge('from-frame-binding'); } catch (e) {}
  try { parent.document.title; } catch (e) {}
  document.dispatchEvent(new CustomEvent('corvel-bridge',
      {detail: 'aaaaaaaa-forged\nfrom-frame-event'}));
  parent.postMessage('tried', '*');
</script>)";

TEST_F(EngineTest, OnlyTheTopDocumentOfTheAppReachesTheHandler) {
  LoopbackHttpServer other;
  other.route("/frame", {200, {{"Content-Type", "text/html"}}, kFrameTries});
  write("frame.html", kFrameTries);
  write("index.html",
        "<!doctype html><script>__shellBridge('hello'); let tried = 0;"
        "addEventListener('message', e => { if (++tried === 2) "
        "__shellBridge('done'); });</script>"
        "<iframe src='/frame.html'></iframe><iframe src='" +
            other.url("/frame") + "'></iframe>");
  startAndLoad("http://app.localhost/index.html");
  ASSERT_TRUE(spinUntil([&] { return recorder_->messages.size() >= 2; }));
  EXPECT_EQ(recorder_->messages, (std::vector<std::string>{"hello", "done"}));
  EXPECT_EQ(other.totalRequestCount(), 1u);  // the cross-origin frame did load, through the proxy

  // An answer runs in the document that called.
  engine_->evaluateInDocument("window.answered = 42;", recorder_->lastDocument);
  EXPECT_EQ(eval("window.answered"), "42");
}

TEST_F(EngineTest, AnAnswerForADocumentThatHasGoneIsDropped) {
  write("index.html", "<!doctype html><script>__shellBridge('first');</script>");
  write("next.html", "<!doctype html><script>__shellBridge('second');</script>");
  startAndLoad("http://app.localhost/index.html");
  ASSERT_TRUE(spinUntil([&] { return recorder_->messages.size() == 1; }));
  auto first = recorder_->lastDocument;
  int loads = recorder_->finished;
  engine_->load("http://app.localhost/next.html");
  ASSERT_TRUE(
      spinUntil([&] { return recorder_->finished > loads && recorder_->messages.size() == 2; }));
  EXPECT_NE(recorder_->lastDocument, first);
  engine_->evaluateInDocument("window.leaked = 1;", first);
  engine_->evaluateInDocument("window.answered = 2;", recorder_->lastDocument);
  EXPECT_EQ(eval("[window.leaked === undefined, window.answered]"), "[true,2]");
}

TEST_F(EngineTest, PagesOfOtherOriginsHaveNoBridgeAndTheBindingCannotBeReplaced) {
  LoopbackHttpServer other;
  other.route("/", {200,
                    {{"Content-Type", "text/html"}},
                    "<script>try{__shellBridge('other')}catch(e){}</script>"});
  write("index.html",
        "<!doctype html><script>try { window.__shellBridge = () => {}; } catch (e) {}"
        "__shellBridge('still-native');</script>");
  startAndLoad("http://app.localhost/index.html");
  ASSERT_TRUE(spinUntil([&] { return !recorder_->messages.empty(); }));
  int loads = recorder_->finished;
  engine_->load(other.url("/"));
  ASSERT_TRUE(spinUntil([&] { return recorder_->finished > loads; }));
  EXPECT_EQ(eval("location.origin"), nlohmann::json(other.baseURL()).dump());
  EXPECT_EQ(recorder_->messages, std::vector<std::string>{"still-native"});
}

TEST(BridgeScriptsTest, TakesOnlyTheRelaysForm) {
  struct Case {
    std::string text;
    bool taken;
    std::string payload;
  };
  for (const auto& c :
       {Case{"0123abcd-ef\n[\"x\"]", true, "[\"x\"]"}, Case{"0123abcd\n", true, ""},
        Case{"0123abcd\na\nb", true, "a\nb"}, Case{"short\nx", false, ""},
        Case{"no newline at all", false, ""}, Case{std::string(65, 'a') + "\nx", false, ""},
        Case{"0123abc!\nx", false, ""}, Case{"\nx", false, ""}}) {
    SCOPED_TRACE(c.text);
    auto parsed = BridgeScripts::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.taken);
    if (parsed) {
      EXPECT_EQ(parsed->payload, c.payload);
    }
  }
  EXPECT_FALSE(
      BridgeScripts::parse("0123abcd\n" + std::string(BridgeScripts::kMaxMessage + 100, 'x')));
}

}  // namespace
