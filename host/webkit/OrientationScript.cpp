#include "host/webkit/OrientationScript.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace OrientationScript {

std::string pageType(const std::string& type) {
  std::string out;
  for (char c : type) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out.push_back('-');
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string startScript(const std::string& type, int angle) {
  // The turn's function lives under a symbol the page cannot name by chance; what a page could do
  // with it is lie to itself about its own orientation.
  return "(() => { const o = {type: " + nlohmann::json(pageType(type)).dump() +
         ", angle: " + std::to_string(angle) + R"(};
  const define = (target, name, get) => {
    try { Object.defineProperty(target, name, {get, configurable: true}); } catch (e) {} };
  const proto = window.ScreenOrientation && ScreenOrientation.prototype;
  if (proto) {
    define(proto, 'type', () => o.type);
    define(proto, 'angle', () => o.angle);
  } else {
    const so = new EventTarget();
    define(so, 'type', () => o.type);
    define(so, 'angle', () => o.angle);
    define(Screen.prototype, 'orientation', () => so);
  }
  define(window, 'orientation', () => o.angle === 270 ? -90 : o.angle);
  window[Symbol.for('corvel.turn')] = (type, angle, w, h) => {
    o.type = type; o.angle = angle;
    const fire = () => {
      dispatchEvent(new Event('orientationchange'));
      try { screen.orientation.dispatchEvent(new Event('change')); } catch (e) {}
    };
    if (innerWidth === w && innerHeight === h) return fire();
    const check = () => {
      if (innerWidth !== w || innerHeight !== h) return;
      removeEventListener('resize', check);
      fire();
    };
    addEventListener('resize', check);
  };
})();)";
}

std::string turnScript(const std::string& type, int angle, double width, double height) {
  return "window[Symbol.for('corvel.turn')]?.(" + nlohmann::json(pageType(type)).dump() + ", " +
         std::to_string(angle) + ", " + std::to_string(static_cast<long>(width)) + ", " +
         std::to_string(static_cast<long>(height)) + ");";
}

}  // namespace OrientationScript
