// The device turning: the app is asked, then the page is laid out for the turned screen.
#include "host/AnswerWithin.h"
#include "host/phone/DeviceConsole.h"
#include "host/web/ScreenOrientation.h"
#include "host/web/WebEngine.h"
#include "platform/uikit/UIApplication.h"

using Kind = ConsoleCommand::Kind;

void DeviceConsole::rotate(const ConsoleCommand& c, const std::shared_ptr<WebEngine>& engine) {
  auto app = UIApplication::sharedApplication();
  const auto wanted = ScreenOrientation::named(c.text).value_or(UIInterfaceOrientationPortrait);
  if (!app->deviceRotate(wanted))
    return reply(c, false,
                 {{"orientation", ScreenOrientation::name(app->statusBarOrientation())},
                  {"error", "the app does not allow " + c.text}});
  const nlohmann::json answer = {{"orientation", c.text}};
  if (!engine || !engine->isRunning()) return reply(c, true, answer);
  // The page is laid out for the turned screen: width and height swap, and the screen's angle
  // tells the page which way it turned.
  const auto settings = app->deviceSettings();
  auto screen = engine->screen();
  const bool landscape = ScreenOrientation::isLandscape(wanted);
  screen.width = landscape ? settings.screenHeight : settings.screenWidth;
  screen.height = landscape ? settings.screenWidth : settings.screenHeight;
  screen.orientationType = ScreenOrientation::type(wanted);
  screen.orientationAngle = ScreenOrientation::angle(wanted);
  auto deliver = answerWithin<std::string>(
      std::chrono::seconds(5),
      [later = replyLater(c), answer](std::string error) {
        nlohmann::json fields = answer;
        if (!error.empty()) fields["error"] = error;
        later(error.empty(), std::move(fields));
      },
      "timed out");
  engine->setScreen(screen, [deliver](std::optional<std::string> error) {
    deliver(!error ? std::string() : error->empty() ? std::string("refused") : *error);
  });
}
