#pragma once
// The host with its panel on the demo web app, and a second browser for the person who opens
// the panel: what the panel's end-to-end tests and the panel benchmark share.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/host/HostFixture.h"
#include "e2e/panel/PersonBrowser.h"

namespace panel_e2e {

namespace fs = std::filesystem;
using nlohmann::json;

class PanelInBrowser : public host_e2e::HostEndToEnd {
 protected:
  void SetUp() override {
    HostEndToEnd::SetUp();
    // The demo web app, on the test bundle's settings (a store lookup that goes nowhere).
    for (const auto& entry : fs::directory_iterator(fs::path(CORVEL_SOURCE_DIR) / "app" / "www"))
      fs::copy_file(entry.path(), bundle_ / "www" / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
    // The panel's files of these sources, wherever the build folder is: the host looks for them
    // only in a source tree that holds its binary.
    ::setenv("CORVEL_PANEL_DIR", (fs::path(CORVEL_SOURCE_DIR) / "host" / "phone" / "panel").c_str(),
             1);
  }
  void TearDown() override {
    person_.reset();
    HostEndToEnd::TearDown();
    ::unsetenv("CORVEL_PANEL_DIR");
  }

  // Starts the host with its panel and waits for the demo page; the panel's address.
  std::string startPanel(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "--panel");
    auto& h = start(extra);
    auto announced = h.waitFor([](const json& j) { return j.value("event", "") == "panel"; });
    EXPECT_TRUE(announced) << h.standardError();
    EXPECT_TRUE(waitForPage(h,
                            "window.demo && demo.log.some(function (l) {"
                            " return l.indexOf('deviceready') == 0; })"))
        << h.standardError();
    return announced ? announced->value("url", "") : std::string();
  }
  // Opens the panel in the person's browser and waits for its first picture of the phone.
  PersonBrowser& openPanel(const std::string& url) {
    person_ = PersonBrowser::start(root_);
    EXPECT_TRUE(person_->ready()) << person_->error();
    const std::string refused = person_->navigate(url);
    EXPECT_EQ(refused, "") << url;
    EXPECT_TRUE(
        person_->waitFor("window.corvelPanel && corvelPanel.connected && "
                         "corvelPanel.frames > 0 && "
                         "document.getElementById('picture').naturalWidth > 0"))
        << "the panel shows no picture of the phone: "
        << person_
               ->evaluate(
                   "JSON.stringify({url: location.href, ready: document.readyState,"
                   " connected: window.corvelPanel && corvelPanel.connected,"
                   " hello: !!(window.corvelPanel && corvelPanel.hello),"
                   " frames: window.corvelPanel && corvelPanel.frames,"
                   " picture: (document.getElementById('picture') || {}).naturalWidth})")
               .value_or("no answer")
               .dump();
    return *person_;
  }
  PersonBrowser& startAndOpen(std::vector<std::string> extra = {}) {
    return openPanel(startPanel(std::move(extra)));
  }

  // Where the point (x, y) of the app's page (its CSS px) is in the person's window.
  PersonBrowser::Point inPhone(double x, double y) {
    auto v = person_->evaluate(
        "(function(){var r=document.getElementById('picture').getBoundingClientRect();"
        "var v=corvelPanel.viewport||{width:r.width,height:r.height};"
        "return {left:r.left,top:r.top,sx:r.width/v.width,sy:r.height/v.height};})()");
    EXPECT_TRUE(v && v->is_object());
    if (!v || !v->is_object()) return {};
    return {(*v)["left"].get<double>() + x * (*v)["sx"].get<double>(),
            (*v)["top"].get<double>() + y * (*v)["sy"].get<double>()};
  }
  // The centre of an element of the app's page, in its CSS px.
  // Scrolled to the middle first: the page's results strip may stand over its top rows.
  PersonBrowser::Point centreInPage(const std::string& selector) {
    host_->eval("document.querySelector(" + json(selector).dump() +
                ").scrollIntoView({block: 'center'}); 1");
    const std::string r =
        "document.querySelector(" + json(selector).dump() + ").getBoundingClientRect()";
    double x = std::stod(host_->eval(r + ".left + " + r + ".width / 2"));
    double y = std::stod(host_->eval(r + ".top + " + r + ".height / 2"));
    return {x, y};
  }
  // Clicks, in the panel's picture, where the page shows the element.
  void clickInPhone(const std::string& selector) {
    auto p = centreInPage(selector);
    person_->click(inPhone(p.x, p.y));
  }
  // With CORVEL_PANEL_SCREENSHOTS set to a folder, the person's window is saved there as NAME,
  // for a person to look at what a test saw.
  void savePicture(PersonBrowser& person, const std::string& name) {
    const char* folder = std::getenv("CORVEL_PANEL_SCREENSHOTS");
    if (!folder || !*folder) return;
    auto png = person.screenshotPNG();
    ASSERT_FALSE(png.empty()) << name;
    std::ofstream(fs::path(folder) / name, std::ios::binary) << png;
  }
  // What stands at the middle of the phone's screen, where a dialog stands: "picture" (the
  // page's) when nothing covers it, "dialog" when what the OS shows over the page does, else the
  // element's id or class.
  static std::string atScreenCentre(PersonBrowser& person) {
    auto v = person.evaluate(
        "(function(){var r=document.getElementById('screen').getBoundingClientRect();"
        "var e=document.elementFromPoint(r.left+r.width/2,r.top+r.height/2);"
        "return !e?'':e.closest('.sheets')?'dialog':(e.id||e.className);})()");
    return v && v->is_string() ? v->get<std::string>() : std::string();
  }
  // Whether the demo page has logged a line starting with `prefix`.
  bool demoLogged(const std::string& prefix) {
    return waitForPage(*host_, "demo.log.some(function (l) { return l.indexOf(" +
                                   json(prefix).dump() + ") == 0; })");
  }

  std::unique_ptr<PersonBrowser> person_;
};

}  // namespace panel_e2e
