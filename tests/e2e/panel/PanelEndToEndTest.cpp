// The device panel in a real browser: the person's browser opens the panel, clicks and types in
// it with real input events, and the app's page and the host's console show what came of it.
#include <cstdlib>
#include <fstream>

#include "e2e/panel/PanelFixture.h"
#include "support/Deadlines.h"
#include "support/LoopbackHttpServer.h"

namespace panel_e2e {
namespace panel_test {

// Gives an empty string when the evaluation returned nothing or something other than a string, so
// a missing element fails a comparison instead of throwing on an empty optional.
std::string text(const std::optional<json>& v) {
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

TEST_F(PanelInBrowser, ShowsThePhonesPictureAtTheDevicesSize) {
  auto& person = startAndOpen();
  // The phone's screen takes the device's CSS size, and the picture has real pixels in it.
  auto size = person.evaluate(
      "(function(){var r=document.getElementById('screen').getBoundingClientRect();"
      "var s=corvelPanel.hello.screen;return [r.width,r.height,s.width,s.height];})()");
  // The indexing below needs all four numbers: the first two are measured on the panel's element,
  // the last two are the device size the panel was told.
  ASSERT_TRUE(size && size->is_array() && size->size() == 4);
  EXPECT_EQ((*size)[0], (*size)[2]);
  EXPECT_EQ((*size)[1], (*size)[3]);
  // Draws the picture on a canvas and samples every 97th pixel (four bytes each), keeping the top
  // four bits of each channel. White, 255 in each channel, becomes "15,15,15", and near shades
  // fall together, so the count is of clearly different colours.
  auto pixels = person.evaluate(
      "(function(){var p=document.getElementById('picture'),c=document.createElement('canvas');"
      "c.width=p.naturalWidth;c.height=p.naturalHeight;var g=c.getContext('2d');g.drawImage(p,0,0);"
      "var d=g.getImageData(0,0,c.width,c.height).data,seen={};"
      "for(var i=0;i<d.length;i+=4*97)seen[(d[i]>>4)+','+(d[i+1]>>4)+','+(d[i+2]>>4)]=1;"
      "return Object.keys(seen).length;})()");
  ASSERT_TRUE(pixels && pixels->is_number());
  EXPECT_GT(pixels->get<int>(), 3) << "the picture is one flat colour: no page in it";
}

TEST_F(PanelInBrowser, AClickInThePictureQueuesANotificationHomeShowsItsBannerAndATapDeliversIt) {
  auto& person = startAndOpen();
  clickInPhone("button[data-action=queueNotification]");
  ASSERT_TRUE(demoLogged("sent: LocalNotification.queueNotification")) << logText(*host_);

  ASSERT_TRUE(person.clickOn("#btnHome"));
  ASSERT_TRUE(person.waitFor("document.querySelector('#banners .banner')"))
      << "no banner after home; log:\n"
      << logText(*host_);
  // The text is empty if the banner has gone by now, so the search finds nothing and the check
  // fails without a crash.
  EXPECT_NE(text(person.evaluate("document.querySelector('#banners .banner').textContent"))
                .find("(queued)"),
            std::string::npos);

  // Clicked once it has slid in: a click during the slide can land where it is not yet.
  ASSERT_TRUE(
      person.waitFor("document.querySelector('#banners .banner').getAnimations().length == 0"));
  ASSERT_TRUE(person.clickOn("#banners .banner"));
  EXPECT_TRUE(demoLogged("receivedLocalNotification: ")) << logText(*host_);
  EXPECT_TRUE(person.waitFor("!document.querySelector('#banners .banner')"));
}

TEST_F(PanelInBrowser, TheOsButtonsRunTheirCommandsAndTheLogShowsWhatCameOfThem) {
  auto& person = startAndOpen();
  person.evaluate("document.getElementById('pushFailText').value = 'no <b>network</b>', 1");
  ASSERT_TRUE(person.clickOn("#btnPushFail"));
  ASSERT_TRUE(person.waitFor("corvelPanel.replies['push-fail']"));
  const std::string line =
      "RegistfailError Domain=NSCocoaErrorDomain Code=3010 \"no <b>network</b>\"";
  EXPECT_TRUE(
      person.waitFor("Array.from(document.querySelectorAll('#log li')).some("
                     "function (l) { return l.textContent == " +
                     json(line).dump() + "; })"))
      << text(person.evaluate("document.getElementById('log').textContent"));
  // The console sees what the panel did.
  EXPECT_TRUE(host_->waitForLog(line, kLoadedMachineWait)) << logText(*host_);
  // The filter keeps the lines that have its text, whatever their case, and hides the others.
  ASSERT_TRUE(person.clickOn("#logFilter"));
  person.insertText("REGISTFAIL");
  auto shown = person.evaluate(
      "Array.from(document.querySelectorAll('#log li')).filter(function (l) { return !l.hidden; })"
      ".map(function (l) { return l.textContent; })");
  ASSERT_TRUE(shown && shown->is_array());
  EXPECT_EQ(*shown, json::array({line}));
  // The state pane follows the device: home puts the app in the background.
  ASSERT_TRUE(person.clickOn("#btnHome"));
  EXPECT_TRUE(
      person.waitFor("/\"state\": \"background\"/.test("
                     "document.getElementById('state').textContent)"))
      << text(person.evaluate("document.getElementById('state').textContent"));
}

TEST_F(PanelInBrowser, KeysTypedOnThePhoneReachThePagesFocusedField) {
  auto& person = startAndOpen();
  host_->eval("document.getElementById('nid').value = ''; 1");
  clickInPhone("#nid");
  // Keys go to whatever has the focus, so typing must wait until the click has reached the page
  // and focused the field.
  ASSERT_TRUE(waitForPage(*host_, "document.activeElement.id == 'nid'"));
  // The field goes "4", "42", back to "4" with Backspace, then "47", "47<" and "47<é". The last
  // two keys cover a character special to HTML and one outside ASCII.
  for (const char* c : {"4", "2"}) person.pressKey(c, c);
  person.pressKey("Backspace");
  for (const char* c : {"7", "<", "é"}) person.pressKey(c, c);
  EXPECT_TRUE(waitForPage(*host_, "document.getElementById('nid').value == '47<é'"))
      << host_->eval("document.getElementById('nid').value");
}

TEST_F(PanelInBrowser, TheWheelAndADragOnThePhoneScrollThePage) {
  const std::pair<const char*, bool> gestures[] = {{"wheel", true}, {"drag", false}};
  auto& person = startAndOpen();
  // Makes the page much taller than the screen, since without room to scroll neither gesture could
  // move it.
  host_->eval("document.body.style.minHeight = '4000px'; 1");
  for (const auto& [name, isWheel] : gestures) {
    SCOPED_TRACE(name);
    // Each gesture starts from the top; otherwise the drag could pass on the distance the wheel
    // had already scrolled.
    host_->eval("scrollTo(0, 0); 1");
    ASSERT_TRUE(waitForPage(*host_, "scrollY == 0"));
    // Both move the page down: the wheel by a delta of 300, the drag by pulling the content up
    // from y 500 to y 150. The check asks only for more than 100, so the exact distance is left
    // open.
    if (isWheel)
      person.wheel(inPhone(180, 400), 0, 300);
    else
      person.drag(inPhone(180, 500), inPhone(180, 150));
    EXPECT_TRUE(waitForPage(*host_, "scrollY > 100")) << host_->eval("String(scrollY)");
  }
}

TEST_F(PanelInBrowser, AnAlertsButtonInThePanelAnswersIt) {
  struct Case {
    const char* dialog;  // opened by the page
    int button;          // 1-based, as shown left to right
    const char* typed;   // into a prompt's field, or null
    const char* answer;  // what the page's dialog returned
  };
  // Button 1 declines and button 2 accepts. Answers are compared as text because the page wraps
  // the result in String(), so confirm's true arrives as "true". The last case leaves the prompt's
  // field alone and expects its default back.
  const Case cases[] = {
      {"confirm('Go on?')", 2, nullptr, "true"},
      {"confirm('Go on?')", 1, nullptr, "false"},
      {"prompt('Your name?', 'nobody')", 2, "Ada <b>&", "Ada <b>&"},
      {"prompt('Your name?', 'nobody')", 2, nullptr, "nobody"},
  };
  auto& person = startAndOpen();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dialog) + " button " + std::to_string(c.button));
    // The dialog blocks the page's script until it is answered, so it is opened from a timer and
    // the eval can return first. Clearing the answer keeps the previous case's result from
    // satisfying this one.
    host_->eval("window.answer = undefined; setTimeout(function () { window.answer = String(" +
                std::string(c.dialog) + "); }, 0); 1");
    ASSERT_TRUE(person.waitFor("document.querySelector('.sheets .alert')"));
    // The expected message follows from the call itself: only the prompt's source contains "name".
    EXPECT_EQ(text(person.evaluate("document.querySelector('.alert-message').textContent")),
              std::string(c.dialog).find("name") != std::string::npos ? "Your name?" : "Go on?");
    if (c.typed) {
      ASSERT_TRUE(person.clickOn(".alert-field"));
      // Selects the default text so that the insertion replaces "nobody" instead of being added to
      // it.
      person.evaluate("document.querySelector('.alert-field').select(), 1");
      person.insertText(c.typed);
    }
    ASSERT_TRUE(
        person.clickOn(".alert-buttons button:nth-child(" + std::to_string(c.button) + ")"));
    EXPECT_TRUE(waitForPage(*host_, "window.answer === " + json(c.answer).dump()))
        << host_->eval("String(window.answer)");
    // The alert must be gone before the next case, whose first wait would otherwise find this one
    // still open.
    EXPECT_TRUE(person.waitFor("!document.querySelector('.sheets .alert')"));
  }
}

TEST_F(PanelInBrowser, TheComposersOutcomeShowsItsAlert) {
  const std::pair<const char*, const char*> outcomes[] = {
      {"Cancel", "发送取消"}, {"Send", "发送成功"}, {"Fail to send", "发送失败"}};
  auto& person = startAndOpen();
  for (const auto& [outcome, message] : outcomes) {
    SCOPED_TRACE(outcome);
    clickInPhone("button[data-action=sendSms]");
    ASSERT_TRUE(person.waitFor("document.querySelector('.composer')")) << logText(*host_);
    // Joining with a bar checks the number of recipients and their order in one comparison.
    EXPECT_EQ(text(person.evaluate("Array.from(document.querySelectorAll('.composer .recipient'))"
                                   ".map(function (e) { return e.textContent; }).join('|')")),
              "10086|10010");
    EXPECT_EQ(text(person.evaluate("document.querySelector('.composer-body').textContent")),
              "see you at 8");
    // A CSS selector can't pick a button by its text, so the script finds it and returns its
    // centre in viewport coordinates, for a real click at that point.
    auto button = person.evaluate(
        "(function(){var b=Array.from(document.querySelectorAll('.composer-outcome')).filter("
        "function(b){return b.textContent==" +
        json(outcome).dump() +
        ";})[0];"
        "var r=b.getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
    ASSERT_TRUE(button && button->is_object());
    person.click({(*button)["x"].get<double>(), (*button)["y"].get<double>()});
    ASSERT_TRUE(
        person.waitFor("document.querySelector('.alert-message') && "
                       "document.querySelector('.alert-message').textContent == " +
                       json(message).dump()))
        << logText(*host_);
    // Checked once without waiting: by the time the outcome's alert is up, the composer must
    // already be closed.
    EXPECT_FALSE(person.evaluate("!!document.querySelector('.composer')")->get<bool>());
    ASSERT_TRUE(person.clickOn(".alert-buttons button"));
    ASSERT_TRUE(person.waitFor("!document.querySelector('.sheets .alert')"));
  }
}

// A dialog answered elsewhere goes from the panel's phone: a page's confirm answered on the
// console, a composer answered in another tab of the panel (and the alert that follows it).
// With CORVEL_PANEL_SCREENSHOTS set, the panel is saved before and after the console's answer.
TEST_F(PanelInBrowser, ADialogAnsweredElsewhereGoesFromThePanel) {
  const std::string url = startPanel();
  auto& person = openPanel(url);
  const std::size_t from = host_->lineCount();
  host_->eval(
      "window.answer = undefined; setTimeout(function () {"
      " window.answer = String(confirm('Answered on the console?')); }, 0); 1");
  auto shown = host_->waitFor([](const json& j) { return j.value("event", "") == "alert"; },
                              kLoadedMachineWait, from);
  ASSERT_TRUE(shown) << logText(*host_);
  ASSERT_TRUE(person.waitFor("document.querySelector('.sheets .alert')"));
  EXPECT_EQ(atScreenCentre(person), "dialog");
  savePicture(person, "before-console-answer.png");
  ASSERT_TRUE(host_->command({{"cmd", "button"}, {"id", shown->at("id")}, {"index", 1}}));
  EXPECT_TRUE(waitForPage(*host_, "window.answer === 'true'")) << host_->eval("String(answer)");
  EXPECT_TRUE(person.waitFor("!document.querySelector('.sheets > *')"))
      << text(person.evaluate("document.querySelector('.sheets').innerHTML"));
  EXPECT_EQ(atScreenCentre(person), "picture");
  savePicture(person, "after-console-answer.png");

  // A second tab of the panel answers the composer: it goes from the first as well, and so
  // does the alert that says how it went, answered there too.
  auto other = person.openTab();
  ASSERT_TRUE(other->ready()) << other->error();
  ASSERT_EQ(other->navigate(url), "");
  ASSERT_TRUE(other->waitFor("window.corvelPanel && corvelPanel.connected && corvelPanel.hello"));
  clickInPhone("button[data-action=sendSms]");
  const char* composer = "document.querySelector('.sheets .composer')";
  ASSERT_TRUE(person.waitFor(composer)) << logText(*host_);
  ASSERT_TRUE(other->waitFor(composer));
  ASSERT_TRUE(other->clickOn(".composer-outcome:nth-child(2)"));  // Send
  const char* sent =
      "document.querySelector('.alert-message') && "
      "document.querySelector('.alert-message').textContent == '发送成功'";
  EXPECT_TRUE(person.waitFor(std::string("!") + composer + " && " + sent)) << logText(*host_);
  savePicture(person, "after-other-tab-answer.png");
  ASSERT_TRUE(other->waitFor(sent));
  ASSERT_TRUE(other->clickOn(".alert-buttons button"));
  EXPECT_TRUE(person.waitFor("!document.querySelector('.sheets > *')"));
  EXPECT_EQ(atScreenCentre(person), "picture");
  EXPECT_TRUE(other->waitFor("!document.querySelector('.sheets > *')"));
}

TEST_F(PanelInBrowser, RequestsWithoutTheTokenOrFromAnotherOriginAreRefused) {
  const std::string url = startPanel();
  auto& person = openPanel(url);
  // The path starts with a slash, so splitting "/token/" gives an empty first part and the token
  // at index 1.
  const std::string token = text(person.evaluate("location.pathname.split('/')[1]"));
  ASSERT_EQ(token.size(), 64u);
  // From the panel's own origin, so the statuses are readable.
  const std::pair<std::string, int> paths[] = {
      {"/", 403},
      {"/" + std::string(64, '0') + "/", 403},
      {"/" + token.substr(0, 63) + "/", 403},
      {"/" + token + "/no-such-file.js", 404},
      {"/" + token + "/panel.js", 200},
  };
  // A path without the exact token gets 403, even when it is one character short. Only with the
  // token does the answer tell a missing file (404) from a present one (200).
  for (const auto& [path, status] : paths)
    EXPECT_EQ(person.evaluate("fetch(" + json(path).dump() +
                              ").then(function (r) {"
                              " return r.status; })"),
              json(status))
        << path;

  // The panel's socket opens from the panel's origin and is refused to a page of another one,
  // however much of the address that page knows.
  const std::string probe = "new Promise(function (done) { var ws = new WebSocket(" +
                            json("ws://" + url.substr(7) + "ws").dump() +
                            "); ws.onmessage = function (m) { done('message'); ws.close(); };"
                            " ws.onerror = function () { done('refused'); };"
                            " setTimeout(function () { done('timeout'); }, 5000); })";
  EXPECT_EQ(text(person.evaluate(probe)), "message");
  LoopbackHttpServer other;
  other.route("/", {.headers = {{"Content-Type", "text/html"}}, .body = "<p>another site</p>"});
  person.navigate(other.url("/"));
  // The same probe must run in the new page, not the panel that is being left. The other server's
  // port tells them apart, and a different port alone makes a different origin.
  ASSERT_TRUE(person.waitFor("location.port == " + json(std::to_string(other.port())).dump() +
                             " && document.readyState == 'complete'"));
  EXPECT_EQ(text(person.evaluate(probe)), "refused");
}

TEST_F(PanelInBrowser, WatchReloadsThePageWhenAFileOfItsWebContentChanges) {
  auto& person = startAndOpen({"--watch"});
  // A marker that lives only in the loaded document: a reload drops it, which tells a real reload
  // from a page changed in place.
  host_->eval("window.before = true; 1");
  const int framesBefore = person.evaluate("corvelPanel.frames")->get<int>();
  std::string page;
  {
    std::ifstream in(bundle_ / "www" / "index.html", std::ios::binary);
    page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Replacing zero characters inserts the paragraph before the closing tag. The page must contain
  // that tag, or replace throws on the position find returns.
  page.replace(page.find("</body>"), 0, "<p id='edited'>edited</p>");
  host_e2e::write(bundle_ / "www" / "index.html", page);
  EXPECT_TRUE(waitForPage(*host_, "!window.before && document.getElementById('edited')"))
      << logText(*host_);
  // The page having reloaded in the host is not enough; the panel must also have received a newer
  // picture than before the edit.
  EXPECT_TRUE(person.waitFor("corvelPanel.frames > " + std::to_string(framesBefore)));
}

// Both at once; with CORVEL_PANEL_SCREENSHOT set, the panel is saved there as PNG.
TEST_F(PanelInBrowser, ABannerAndAnAlertShowOverThePageAtOnce) {
  auto& person = startAndOpen();
  clickInPhone("button[data-action=queueNotification]");
  ASSERT_TRUE(demoLogged("sent: LocalNotification.queueNotification"));
  // Going home brings up the banner, and reopening puts the app in front again while the banner is
  // still showing, so the page's alert can join it.
  host_->command({{"cmd", "home"}});
  host_->command({{"cmd", "reopen"}});
  host_->eval("setTimeout(function () { alert('Hello from the page'); }, 0); 1");
  ASSERT_TRUE(
      person.waitFor("document.querySelector('#banners .banner') && "
                     "document.querySelector('.sheets .alert')"))
      << logText(*host_);
  // The banner lies over the alert's cover, where a tap on it still reaches it (once it has
  // slid in: halfway, its centre is still above the screen).
  ASSERT_TRUE(
      person.waitFor("document.querySelector('#banners .banner').getAnimations().length == 0"));
  // elementFromPoint returns the topmost element at the banner's centre, the one a click there
  // would hit. It may be a child of the banner, hence the search upwards with closest.
  auto onTop = person.evaluate(
      "(function(){var b=document.querySelector('#banners .banner').getBoundingClientRect();"
      "var e=document.elementFromPoint(b.left+b.width/2,b.top+b.height/2);"
      "return !!e.closest('.banner');})()");
  ASSERT_TRUE(onTop && onTop->is_boolean());
  EXPECT_TRUE(onTop->get<bool>());
  if (const char* path = std::getenv("CORVEL_PANEL_SCREENSHOT")) {
    auto png = person.screenshotPNG();
    ASSERT_FALSE(png.empty());
    std::ofstream(path, std::ios::binary) << png;
  }
}

}  // namespace panel_test
}  // namespace panel_e2e
