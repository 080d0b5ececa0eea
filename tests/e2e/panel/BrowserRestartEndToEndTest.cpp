// The browser's main process is killed under a host whose panel is open: the host starts a new
// browser, and the panel shows the page in it again; a DevTools front end on the old browser is
// told its session has ended, and one that attaches again inspects the new browser's page.
#include <signal.h>

#include "e2e/panel/PanelFixture.h"
#include "support/Deadlines.h"
#include "support/PanelClient.h"

namespace panel_e2e {
namespace browser_restart_test {

constexpr const char* kEnded = "The browser has ended; starting a new one";
constexpr const char* kStartPageLoaded =
    "didFinish: http://app.localhost/index.html; stillLoading:YES";

bool isLog(const json& j, const char* text) {
  return j.value("event", "") == "log" && j.value("text", "") == text;
}

// Whether at least a tenth of the panel's picture is magenta.
const char* kPictureIsMagenta =
    "(function(){var p=document.getElementById('picture');"
    "if(!p||!p.naturalWidth)return false;var c=document.createElement('canvas');"
    "c.width=p.naturalWidth;c.height=p.naturalHeight;var g=c.getContext('2d');g.drawImage(p,0,0);"
    "var d=g.getImageData(0,0,c.width,c.height).data,n=0,all=0;"
    "for(var i=0;i<d.length;i+=4*31){++all;"
    "if(d[i]>200&&d[i+1]<60&&d[i+2]>200)++n;}return n*10>=all;})()";

class BrowserRestartInPanel : public PanelInBrowser {
 protected:
  // Kills the browser's main process under the host and waits until the start page has loaded
  // in the new one.
  void killBrowserAndWaitForTheStartPage() {
    auto& h = *host_;
    const pid_t browser = browserProcessOf(h.pid());
    ASSERT_GT(browser, 0);
    const std::size_t from = h.lineCount();
    ASSERT_EQ(::kill(browser, SIGKILL), 0);
    ASSERT_TRUE(h.waitFor([](const json& j) { return isLog(j, kEnded); }, kLoadedMachineWait, from))
        << logText(h);
    ASSERT_TRUE(h.waitFor([](const json& j) { return isLog(j, kStartPageLoaded); },
                          kLoadedMachineWait, from))
        << logText(h);
    ASSERT_TRUE(demoLogged("deviceready")) << logText(h);
    auto state = h.command({{"cmd", "state"}});
    ASSERT_TRUE(state);
    ASSERT_EQ(state->value("/page/browserRestarts"_json_pointer, -1), 1) << state->dump();
  }
  static int frames(PersonBrowser& person) {
    auto n = person.evaluate("corvelPanel.frames");
    return n && n->is_number_integer() ? n->get<int>() : -1;
  }
};

TEST_F(BrowserRestartInPanel, TheOpenPanelsPictureShowsThePageAgainAfterTheBrowserRestarts) {
  const std::string url = startPanel();
  auto& person = openPanel(url);
  ASSERT_FALSE(HasFailure());
  killBrowserAndWaitForTheStartPage();
  ASSERT_FALSE(HasFailure());
  // What the new browser paints from here on reaches the panel that was open all along.
  const int before = frames(person);
  ASSERT_GE(before, 1);
  host_->eval(
      "document.documentElement.style.background = document.body.style.background = "
      "'rgb(255, 0, 255)'; document.body.style.opacity = '0'; 1");
  EXPECT_TRUE(person.waitFor(kPictureIsMagenta))
      << "frames before the change " << before << ", now " << frames(person) << "\n"
      << logText(*host_);
  EXPECT_GT(frames(person), before);
  // A panel opened after the restart gets pictures as before.
  auto tab = person.openTab();
  ASSERT_TRUE(tab && tab->ready());
  ASSERT_EQ(tab->navigate(url), "");
  EXPECT_TRUE(tab->waitFor("window.corvelPanel && corvelPanel.frames > 0"));
  EXPECT_TRUE(tab->waitFor(kPictureIsMagenta));
}

TEST_F(BrowserRestartInPanel, ARelayedFrontEndIsToldItsSessionEndedAndCanAttachToTheNewBrowser) {
  // http://127.0.0.1:PORT/TOKEN/
  const std::string url = startPanel({"--devtools"});
  ASSERT_FALSE(HasFailure());
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const std::size_t slash = url.find('/', prefix.size());
  ASSERT_NE(slash, std::string::npos) << url;
  const auto port = static_cast<unsigned short>(std::stoi(url.substr(prefix.size())));
  const std::string target = url.substr(slash) + "devtools";
  const PanelClient::Handshake frontEndOrigin{"", std::string("devtools://devtools")};
  auto evaluates = [](PanelClient& front, int id) {
    EXPECT_TRUE(front.send(json{
        {"id", id}, {"method", "Runtime.evaluate"}, {"params", {{"expression", "location.href"}}}}
                               .dump()));
    auto answer = front.waitFor([id](const json& m) { return m.value("id", -1) == id; });
    return answer ? answer->value("/result/result/value"_json_pointer, "") : std::string();
  };
  auto first = PanelClient::connect(port, target, frontEndOrigin);
  ASSERT_EQ(first.status, 101);
  ASSERT_EQ(evaluates(*first.client, 1), "http://app.localhost/index.html");

  killBrowserAndWaitForTheStartPage();
  ASSERT_FALSE(HasFailure());
  // The front end hears of the end as the browser's own front ends do, then its WebSocket is
  // closed with the reason.
  auto& old = *first.client;
  EXPECT_TRUE(old.waitClosed(kLoadedMachineWait)) << "the relay's session was left open";
  auto detached =
      old.waitFor([](const json& m) { return m.value("method", "") == "Inspector.detached"; }, {});
  ASSERT_TRUE(detached);
  EXPECT_NE(detached->value("/params/reason"_json_pointer, ""), "") << detached->dump();
  auto closed = old.closedWith();
  ASSERT_TRUE(closed) << "the connection ended without a WebSocket close";
  EXPECT_EQ(closed->code, 1001);
  EXPECT_NE(closed->reason.find("browser"), std::string::npos) << closed->reason;

  // Attached again, it inspects the page in the new browser.
  auto second = PanelClient::connect(port, target, frontEndOrigin);
  ASSERT_EQ(second.status, 101);
  EXPECT_EQ(evaluates(*second.client, 1), "http://app.localhost/index.html");
  host_->eval("window.afterRestart = 42; 1");
  EXPECT_TRUE(second.client->send(
      R"({"id":2,"method":"Runtime.evaluate","params":{"expression":"window.afterRestart"}})"));
  auto answer = second.client->waitFor([](const json& m) { return m.value("id", -1) == 2; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value("/result/result/value"_json_pointer, 0), 42) << answer->dump();
}

}  // namespace browser_restart_test
}  // namespace panel_e2e
