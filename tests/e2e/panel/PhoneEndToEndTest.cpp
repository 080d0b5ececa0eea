// The phone in the panel as a person expects it: a home screen while the app is away, the
// notifications that wait to be tapped, the app's own answer to an opened URL, a state pane that
// follows the device, a panel that knows when its host has gone, and pictures at the device's
// pixels.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

#include "e2e/panel/PanelFixture.h"
#include "support/Deadlines.h"

namespace panel_e2e {
namespace phone_test {

// A value that is absent (the script threw) or not a string comes back as "", so a failed read
// ends in a failed comparison or an empty failure message, not in an exception.
std::string text(const std::optional<json>& v) {
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The texts of the elements a selector finds, in the panel's order.
std::string textsOf(PersonBrowser& person, const std::string& selector) {
  // json(selector).dump() turns the selector into a quoted, escaped script string. Joining with
  // '|' lets one comparison check the number, texts and order of the elements; no match gives "".
  return text(person.evaluate("Array.from(document.querySelectorAll(" + json(selector).dump() +
                              ")).map(function (e) { return e.textContent; }).join('|')"));
}

// Two pages are in play in these tests: host_->eval() runs script in the app's page, while
// person.evaluate() runs it in the panel that shows that page.
class PhoneInPanel : public PanelInBrowser {
 protected:
  // The demo's notification fields, then a click on its button through the panel.
  void queueNotification(const std::string& id, const std::string& message) {
    // The fields are filled by script; only the button press goes through the panel's picture.
    host_->eval("document.getElementById('nid').value = " + json(id).dump() +
                "; document.getElementById('nmsg').value = " + json(message).dump() + "; 1");
    clickInPhone("button[data-action=queueNotification]");
    // The page's log keeps its earlier lines, so the wait is for a running total: the second call
    // needs two 'sent' lines and cannot be satisfied by the first call's.
    ASSERT_TRUE(waitForPage(*host_,
                            "demo.log.filter(function (l) { return l.indexOf("
                            "'sent: LocalNotification.queueNotification') == 0; })"
                            ".length >= " +
                                std::to_string(++queued_)))
        << logText(*host_);
  }
  void saveScreenshot(PersonBrowser& person) {
    // Does nothing unless the variable is set; its value is the path of the PNG to write.
    if (const char* path = std::getenv("CORVEL_PANEL_SCREENSHOT")) {
      auto png = person.screenshotPNG();
      ASSERT_FALSE(png.empty());
      std::ofstream(path, std::ios::binary) << png;
    }
  }
  // Notifications queued so far in this test. GoogleTest builds a new fixture for each test, so it
  // starts at 0 along with a new page.
  int queued_ = 0;
};

TEST_F(PhoneInPanel, HomeShowsTheHomeScreenThatTakesNoInputForThePageAndItsIconReopens) {
  host_e2e::write(bundle_ / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.corvel.e2e</string>
<key>CFBundleDisplayName</key><string>Corvel Demo</string></dict></plist>)");
  auto& person = startAndOpen();
  host_->eval(
      "document.getElementById('nbadge').value = '4';"
      "document.querySelector('button[data-action=setApplicationBadge]').click(), 1");
  ASSERT_TRUE(person.clickOn("#btnHome"));
  ASSERT_TRUE(person.waitFor("!document.getElementById('home').hidden"))
      << "no home screen after Home";
  EXPECT_EQ(textsOf(person, "#appIconName"), "Corvel Demo");
  // The bundle has no icon file: the tile shows the name's first letter.
  EXPECT_EQ(textsOf(person, "#appIconLetter"), "C");
  EXPECT_TRUE(person
                  .evaluate("document.getElementById('appIconImage').hidden && "
                            "!document.getElementById('appIconLetter').hidden")
                  ->get<bool>());
  EXPECT_TRUE(person.waitFor("document.getElementById('badge').textContent == '4'"));
  EXPECT_TRUE(
      person.waitFor("/^\\d\\d:\\d\\d$/.test(document.getElementById('homeTime')"
                     ".textContent)"));
  // The home screen lies where the page was: what a finger does there never reaches the page.
  const auto logged = host_->eval("demo.log.length");
  clickInPhone("button[data-action=print]");
  person.evaluate("document.getElementById('screen').focus(), 1");
  person.pressKey("a", "a");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(host_->eval("demo.log.length"), logged);
  EXPECT_FALSE(person.evaluate("'tap' in corvelPanel.replies || 'type' in corvelPanel.replies")
                   ->get<bool>());
  // The icon is the way back.
  ASSERT_TRUE(person.clickOn("#appIcon"));
  EXPECT_TRUE(person.waitFor("document.getElementById('home').hidden"));
  EXPECT_EQ(host_->command({{"cmd", "state"}})->at("state").value("state", ""), "active");
}

// The home screen draws the bundle's icon (the file CFBundleIconFile names, else Icon.png) in the
// tile's place; one that is not a PNG that decodes is not served, and the tile keeps its letter.
// With CORVEL_PANEL_SCREENSHOTS set, each home screen is saved there.
TEST_F(PhoneInPanel, TheHomeScreenShowsTheBundlesIconOrElseTheNamesLetter) {
  struct Case {
    const char* name;
    const char* iconFileKey;  // CFBundleIconFile, or null
    const char* file;         // written into the bundle
    bool demoIcon;            // the demo's Icon.png, else bytes that are no PNG
    bool drawn;
  };
  const Case cases[] = {
      {"the demo's Icon.png", nullptr, "Icon.png", true, true},
      {"CFBundleIconFile without its extension", "AppIcon", "AppIcon.png", true, true},
      {"a file that is not a PNG", "Broken.png", "Broken.png", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The person's browser of the case before goes first: the next one takes its profile.
    person_.reset();
    for (const char* old : {"Icon.png", "AppIcon.png", "Broken.png"}) fs::remove(bundle_ / old);
    host_e2e::write(bundle_ / "Info.plist",
                    std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.corvel.e2e</string>
<key>CFBundleDisplayName</key><string>Corvel Demo</string>)") +
                        (c.iconFileKey ? std::string("<key>CFBundleIconFile</key><string>") +
                                             c.iconFileKey + "</string>"
                                       : std::string()) +
                        "</dict></plist>");
    if (c.demoIcon)
      fs::copy_file(fs::path(CORVEL_SOURCE_DIR) / "app" / "Icon.png", bundle_ / c.file);
    else
      host_e2e::write(bundle_ / c.file, std::string("\x89PNG\r\n\x1a\n not the rest of one"));
    auto& person = startAndOpen();
    ASSERT_TRUE(person.clickOn("#btnHome"));
    ASSERT_TRUE(person.waitFor("!document.getElementById('home').hidden"));
    const std::string drawn =
        "(function(){var i=document.getElementById('appIconImage');"
        "var t=document.getElementById('appIconTile').getBoundingClientRect();"
        "var r=i.getBoundingClientRect();"
        "return !i.hidden && i.complete && i.naturalWidth == 512 &&"
        " document.getElementById('appIconLetter').hidden &&"
        " r.left == t.left && r.top == t.top && r.width == t.width && r.height == t.height;})()";
    if (c.drawn) {
      EXPECT_TRUE(person.waitFor(drawn))
          << text(person.evaluate("document.getElementById('appIconTile').outerHTML"));
      // What stands at the icon's middle is its picture.
      EXPECT_TRUE(person
                      .evaluate("(function(){var r=document.getElementById('appIconTile')"
                                ".getBoundingClientRect();return document.elementFromPoint("
                                "r.left+r.width/2,r.top+r.height/2).id;})()")
                      .value_or(json()) == json("appIconImage"));
    } else {
      // One line says why, in the decoder's words after the file's name.
      EXPECT_TRUE(host_->waitFor([](const json& j) {
        return j.value("event", "") == "log" &&
               j.value("text", "")
                       .rfind(
                           "panel: the home screen shows a letter in place of the "
                           "app's icon: the icon Broken.png: not a PNG that decodes",
                           0) == 0;
      })) << logText(*host_);
      EXPECT_FALSE(person.evaluate(drawn).value_or(true).get<bool>());
      EXPECT_EQ(textsOf(person, "#appIconLetter"), "C");
      EXPECT_FALSE(person.evaluate("document.getElementById('appIconLetter').hidden")->get<bool>());
    }
    // Served only when it decodes; only that file, as a PNG.
    EXPECT_EQ(person.evaluate("fetch('app-icon').then(function (r) {"
                              " return r.status + ' ' + r.headers.get('Content-Type'); })"),
              json(c.drawn ? "200 image/png" : "404 null"));
    savePicture(person, std::string("home-") + c.file);
    // The tile still opens the app.
    ASSERT_TRUE(person.clickOn("#appIcon"));
    EXPECT_TRUE(person.waitFor("document.getElementById('home').hidden"));
  }
}

TEST_F(PhoneInPanel, TheNotificationCentreListsWhatWaitsNewestFirstAndATapOpensIt) {
  auto& person = startAndOpen();
  EXPECT_FALSE(person.evaluate("document.getElementById('noNotifications').hidden")->get<bool>());
  queueNotification("1", "first");
  queueNotification("2", "second");
  ASSERT_TRUE(person.clickOn("#btnHome"));
  // evaluate() reads the page once, without waiting, so both entries must be there before their
  // texts are compared.
  ASSERT_TRUE(person.waitFor("document.querySelectorAll('#notifications li').length == 2"))
      << logText(*host_);
  EXPECT_EQ(textsOf(person, "#notifications .notification-body"), "second (queued)|first (queued)");
  EXPECT_TRUE(person.evaluate("document.getElementById('noNotifications').hidden")->get<bool>());
  saveScreenshot(person);

  // A tap on the older one opens the app with it and takes it off the list.
  ASSERT_TRUE(person.clickOn("#notifications li:nth-child(2) button"));
  EXPECT_TRUE(demoLogged("receivedLocalNotification: ")) << logText(*host_);
  EXPECT_TRUE(person.waitFor("document.querySelectorAll('#notifications li').length == 1"));
  EXPECT_EQ(textsOf(person, "#notifications .notification-body"), "second (queued)");
  // One tapped on the console leaves it too.
  auto state = host_->command({{"cmd", "state"}});
  ASSERT_TRUE(state);
  const auto delivered = state->at("state").at("delivered");
  ASSERT_EQ(delivered.size(), 1u);
  // The id is taken from the host's own state, not assumed to be the "2" the page was given. The
  // panel has no part in this tap and must learn of it from the host.
  host_->command({{"cmd", "tap-banner"}, {"id", delivered[0].value("id", "")}});
  EXPECT_TRUE(person.waitFor("document.querySelectorAll('#notifications li').length == 0"));
}

TEST_F(PhoneInPanel, OpenUrlShowsTheAppsOwnAnswerAndTheOlderEntryReachesThePage) {
  struct Case {
    const char* url;  // null: the panel's own default
    const char* button;
    const char* shown;
  };
  // The default has to come first, since the later cases type over it. The other two send the same
  // URL through different buttons: the app refuses it by one way and handles it by the other.
  const Case cases[] = {
      {nullptr, "#btnOpenUrl", "open-url: handled by the app"},
      {"corvel://demo", "#btnOpenUrl", "open-url: not handled by the app"},
      {"corvel://demo", "#btnHandleUrl", "handle-url: handled by the app"},
  };
  auto& person = startAndOpen();
  // The default is a share target's return address, which the share service takes.
  EXPECT_EQ(text(person.evaluate("document.getElementById('openUrlText').value")),
            "corvelshare0123456789abcdef01234567://return");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + (c.url ? c.url : "(default)"));
    // Emptied so that whatever is read below, in the wait or in the failure message, was written
    // during this case.
    person.evaluate("document.getElementById('lastReply').textContent = '', 1");
    if (c.url) {
      ASSERT_TRUE(person.clickOn("#openUrlText"));
      // Selecting the old text makes the insertion replace it; otherwise the new URL would be
      // added to the one already there.
      person.evaluate("document.getElementById('openUrlText').select(), 1");
      person.insertText(c.url);
    }
    ASSERT_TRUE(person.clickOn(c.button));
    EXPECT_TRUE(person.waitFor("document.getElementById('lastReply').textContent == " +
                               json(c.shown).dump()))
        << text(person.evaluate("document.getElementById('lastReply').textContent"));
  }
  // The panel's replies only tell what the host answered; this line in the demo's log shows that a
  // URL reached the page's script.
  EXPECT_TRUE(demoLogged("handleOpenURL")) << logText(*host_);
}

TEST_F(PhoneInPanel, TheStatePaneAndTheHomeScreenFollowWhatHappensOutsideThePanel) {
  struct Case {
    const char* what;
    json command;       // on the console, not the panel
    const char* shown;  // a pattern of the state pane
    bool home;          // whether the phone then shows the home screen
  };
  // The cases share one host and run in order: the first sends the app to the background, the
  // second brings it back, and the third counts on it still being in front.
  const Case cases[] = {
      {"console home", {{"cmd", "home"}}, "\"state\": \"background\"", true},
      {"console reopen", {{"cmd", "reopen"}}, "\"state\": \"active\"", false},
      {"badge from the page",
       {{"cmd", "eval"},
        {"script",
         "document.getElementById('nbadge').value = '7';"
         "document.querySelector('button[data-action=setApplicationBadge]').click(), 1"}},
       "\"badge\": 7",
       false},
  };
  auto& person = startAndOpen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(host_->command(c.command));
    // A plain substring search, so the expected text has to match the pane's spacing too, such as
    // the single space in "badge": 7.
    EXPECT_TRUE(person.waitFor("document.getElementById('state').textContent.indexOf(" +
                               json(c.shown).dump() + ") >= 0"))
        << text(person.evaluate("document.getElementById('state').textContent"));
    // With home true the condition becomes !…hidden and waits for the home screen to show; with
    // false it waits for it to be hidden.
    EXPECT_TRUE(
        person.waitFor(std::string(c.home ? "!" : "") + "document.getElementById('home').hidden"));
  }
}

TEST_F(PhoneInPanel, AfterQuitThePanelSaysTheAppHasExitedAndTakesUpAHostBackAtItsAddress) {
  const std::string url = startPanel();
  auto& person = openPanel(url);
  host_->send({{"cmd", "quit"}});
  ASSERT_EQ(host_->waitForExit(kLoadedMachineWait), std::optional<int>(0));
  // With the status the host exited with, which it tells the panel before it goes.
  EXPECT_TRUE(
      person.waitFor("document.getElementById('connection').textContent.indexOf("
                     "'the app has exited (status 0)') == 0"))
      << text(person.evaluate("document.getElementById('connection').textContent"));
  savePicture(person, "after-quit.png");
  EXPECT_TRUE(person
                  .evaluate("document.getElementById('btnHome').disabled && "
                            "document.getElementById('appIcon').disabled")
                  ->get<bool>());

  // A host at the same address (here a stand-in that says hello and hears the first command).
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  using tcp = asio::ip::tcp;
  const auto port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
  asio::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(at.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(at);
  acceptor.listen();
  acceptor.non_blocking(true);
  tcp::socket socket(io);
  boost::system::error_code ec;
  const auto deadline = std::chrono::steady_clock::now() + kLoadedMachineWait;
  do {
    acceptor.accept(socket, ec);
    if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (ec && std::chrono::steady_clock::now() < deadline);
  ASSERT_FALSE(ec) << "the panel did not come back to its address: " << ec.message();
  socket.non_blocking(false);
  websocket::stream<tcp::socket> ws(std::move(socket));
  ws.accept();
  ws.text(true);
  ws.write(asio::buffer(
      json{{"event", "hello"}, {"screen", {{"width", 375}, {"height", 667}, {"scale", 2}}}}
          .dump()));
  boost::beast::flat_buffer first;
  ws.read(first);
  EXPECT_EQ(json::parse(boost::beast::buffers_to_string(first.data())).value("cmd", ""), "state");
  EXPECT_TRUE(
      person.waitFor("corvelPanel.connected && !document.getElementById('btnHome')"
                     ".disabled && document.getElementById('connection').textContent == "
                     "'connected'"));
  ws.close(websocket::close_code::normal, ec);
}

TEST_F(PhoneInPanel, ShareTargetsShowTheirNamesOnOneLineEach) {
  auto& person = startAndOpen();
  clickInPhone("button[data-action=share]");
  ASSERT_TRUE(person.waitFor("document.querySelectorAll('.share-target').length == 10"))
      << logText(*host_);
  EXPECT_EQ(textsOf(person, ".share-target"),
            "Sina Weibo|Tencent Weibo|WeChat|WeChat Moments|Qzone|QQ|Renren|Douban|Email|"
            "SMS");
  // Each name whole, on one line: as tall as a one-word one, nothing cut off.
  auto lines = person.evaluate(
      "Array.from(document.querySelectorAll('.share-target')).filter(function (b) {"
      " return b.getBoundingClientRect().height != document.querySelector('.share-target')"
      ".getBoundingClientRect().height || b.scrollWidth > b.clientWidth; }).map(function (b) {"
      " return b.textContent; })");
  ASSERT_TRUE(lines && lines->is_array());
  EXPECT_EQ(*lines, json::array());
  // The choice still names the target as the service does.
  ASSERT_TRUE(person.clickOn(".share-target[data-target=wechattimeline]"));
  EXPECT_TRUE(host_->waitForLog("ShareService: shared to wechattimeline", kLoadedMachineWait))
      << logText(*host_);
}

TEST_F(PhoneInPanel, TheScreenshotIsAtTheDevicesPixels) {
  auto& person = startAndOpen();
  const fs::path downloads = root_ / "downloads";
  fs::create_directories(downloads);
  ASSERT_TRUE(person
                  .call("Page.setDownloadBehavior",
                        {{"behavior", "allow"}, {"downloadPath", downloads.string()}})
                  .ok);
  ASSERT_TRUE(person.clickOn("#btnScreenshot"));
  std::string png;
  const auto deadline = std::chrono::steady_clock::now() + kLoadedMachineWait;
  while (png.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : fs::directory_iterator(downloads))
      if (entry.path().extension() == ".png" && fs::file_size(entry.path()) > 24) {
        std::ifstream in(entry.path(), std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    if (png.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(png.size(), 24u) << "no PNG downloaded";
  auto big = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = at; i < at + 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[i]);
    return v;
  };
  // The PNG's header: width and height after the signature and the IHDR chunk's head.
  EXPECT_EQ(big(16), 750u);
  EXPECT_EQ(big(20), 1334u);
}

}  // namespace phone_test
}  // namespace panel_e2e
