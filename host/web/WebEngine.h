#pragma once
// The web view's engine, as the rest of the host asks for it: the engine itself (running, its
// process, closing), the page's UIWebView, the page's reload and load events, the shared URL
// cache's copies, the watch on the page's renderer and on the engine, the screen it emulates,
// input, pictures for the panel, and what only some engines can do, asked for as a capability.
// The OS sides, the console, the panel and the flows know an engine only through this; the one
// place that names an engine is the host's factory (host/EngineFactory.h).
//
// Callbacks that say "engine thread" come on a thread of the engine's: they post what they need
// to their own thread and never wait for the engine from inside a call.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/web/EngineWebView.h"
#include "host/web/PageScreen.h"
#include "platform/uikit/CGGeometry.h"

class DevToolsCapable;

class WebEngine {
 public:
  virtual ~WebEngine() = default;

  // An answer, once: none when it was done, else the engine's reason (which may be empty).
  using Done = std::function<void(std::optional<std::string> error)>;
  // What a watch or a subscription hands back: it lasts until this goes, and once it has gone
  // its callback is not running and will not run again.
  class Watch {
   public:
    virtual ~Watch() = default;
  };

  // The engine's processes are up (not closed, not ended).
  virtual bool isRunning() const = 0;
  // The engine's main process: the one whose windows show the page.
  virtual pid_t pid() const = 0;
  // Closes the engine so that its profile is written, and waits for its processes; ends them by
  // force when they do not go in time.
  virtual void close() = 0;

  // The page's UIWebView, made when the app makes its web view (main thread). The engine tells
  // it of its own incidents (see supervise).
  virtual Ref<EngineWebView> makeView(CGRect frame) = 0;
  // The page loads again, nothing of it from the engine's own cache (www/ has changed).
  virtual void reload() = 0;
  // Whatever the engine kept of what the shared URL cache answered goes (the cache's own
  // responses were removed); `done`, when given, runs on the engine's thread.
  virtual void clearCache(Done done = {}) = 0;
  // Each load of one of the app's documents, with its URL (engine thread, must not wait): the
  // start page, a reload, a page the app went to, the start page again after an incident; never
  // the engine's own error page or a blank page.
  virtual std::unique_ptr<Watch> watchLoads(std::function<void(const std::string& url)> loaded) = 0;

  // What becomes of the page's incidents: a renderer that crashed or hangs is told to the view
  // as a failed load and the start page comes back in a new one; the engine's own end is
  // followed by a new engine when `restart` allows (the view hears the end and the new start),
  // else it is `ended`'s alone.
  struct Supervision {
    bool restart = true;
    std::function<void()> ended;  // the engine that was up has ended (engine thread)
    std::function<void(const std::string& why)> failed;  // no new one could be started
  };
  virtual std::unique_ptr<Watch> supervise(Supervision supervision) = 0;

  // The screen the page is laid out for; `applied` (engine thread) once the engine has taken it.
  virtual PageScreen screen() const = 0;
  virtual void setScreen(const PageScreen& screen, Done applied = {}) = 0;

  // A finger and a keyboard on the page (main thread; see PageInputRules for what is refused
  // before): `done` runs once on the main thread after the engine has taken the gesture's last
  // event, with its refusal if any ("timed out" when it does not answer).
  virtual void tap(double x, double y, Done done) = 0;
  virtual void drag(double x1, double y1, double x2, double y2, std::chrono::milliseconds duration,
                    Done done) = 0;
  virtual void scroll(double dx, double dy, double x, double y, Done done) = 0;
  virtual void type(const std::string& text, Done done) = 0;
  // One of the keys PageInputRules::isKey knows.
  virtual void key(std::string_view name, Done done) = 0;

  // Frames of the page's picture, for the panel: the listener (engine thread; none stops
  // listening) hears every frame the engine makes, from startFrames until stopFrames (a
  // restarted engine makes them again), each a JPEG as the engine says it is (bytes from
  // outside: check them).
  struct Frame {
    std::string jpegBase64;
    double deviceWidth = 0, deviceHeight = 0;  // the page's size in CSS pixels
  };
  struct FrameOptions {
    int quality = 70;
    int maxWidth = 0, maxHeight = 0;  // device pixels
  };
  virtual void setFrameListener(std::function<void(const Frame& frame)> onFrame) = 0;
  virtual void startFrames(const FrameOptions& options) = 0;
  virtual void stopFrames() = 0;

  // The DevTools protocol relayed to a front end; null on an engine without it.
  virtual std::shared_ptr<DevToolsCapable> devTools() { return nullptr; }
};
