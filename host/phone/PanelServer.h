#pragma once
// The device panel's server: the phone in a browser tab. It serves the panel's page
// (host/phone/panel/) and its WebSocket on loopback under an unguessable token (see PanelAccess),
// on a thread of its own. A panel's messages are console commands, run on the main run loop through
// the console's own path; the console's events go to every panel. While a panel is open the
// engine makes frames of the page's picture and they go to the panels (never to the console's
// output), newest first: a slow panel misses frames rather than queueing them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/phone/PanelAccess.h"
#include "host/web/WebEngine.h"
#include "platform/foundation/Result.h"

class DeviceConsole;
class PanelSession;
namespace boost::asio {
class io_context;
}

class PanelServer : public std::enable_shared_from_this<PanelServer> {
 public:
  // The other end of the devtools endpoint: one a front end, destroyed when it goes.
  class DevToolsSession {
   public:
    virtual ~DevToolsSession() = default;
    virtual void fromFrontEnd(const std::string& message) = 0;
  };
  // Makes a session whose messages to the front end go to `toFrontEnd` (any thread); `ended`
  // gets the reason once the session has ended under it (the engine went), after its last
  // message, and its WebSocket is then closed.
  using DevToolsOpener = std::function<std::unique_ptr<DevToolsSession>(
      std::function<void(std::string message)> toFrontEnd,
      std::function<void(std::string reason)> ended)>;

  struct Options {
    std::filesystem::path folder;  // the panel's files
    bool devtools = false;
    DevToolsOpener openDevTools;  // with devtools; none: the endpoint is not there
    // Fields of the hello besides screen and devtools (orientation, orientations); main thread.
    std::function<nlohmann::json()> deviceFields;
    // The app's icon for the home screen (PNG bytes, checked), served as PanelAccess::kAppIconName
    // and named in the hello's `appIcon`; none: the home screen shows the name's first letter.
    std::shared_ptr<const std::string> appIcon;
    std::size_t maxSockets = 8;       // WebSockets at once (panels and front ends)
    std::size_t maxConnections = 32;  // connections under the token, the sockets' included
    // Connections whose request line has not shown the token yet: kept apart, so that however
    // many a local process holds open, a panel still gets in (the oldest gives way to a new one).
    std::size_t maxUnproven = 32;
    std::size_t maxMessage = 1u << 20;  // bytes of one message from a panel
    std::size_t maxQueued = 8u << 20;   // bytes of events waiting for a slow connection
    int frameQuality = 70;              // the frames' JPEG quality
  };

  // Listens on 127.0.0.1 on a free port; the console and the engine outlive the server (stop()
  // before they go). The engine may be null (no picture).
  static Result<std::shared_ptr<PanelServer>> start(Options options,
                                                    std::shared_ptr<DeviceConsole> console,
                                                    std::shared_ptr<WebEngine> engine);
  ~PanelServer();
  PanelServer(const PanelServer&) = delete;
  PanelServer& operator=(const PanelServer&) = delete;

  std::string url() const;  // http://127.0.0.1:PORT/TOKEN/
  std::optional<std::string> devtoolsUrl()
      const;  // devtools://...?ws=127.0.0.1:PORT/TOKEN/devtools
  unsigned short port() const { return port_; }
  // Panels connected, whether the screencast runs, frames acknowledged and sent.
  nlohmann::json counters() const;
  // Main thread, as the host exits: each panel gets `exit` with the status, after what it was
  // sent before, and its WebSocket is closed; waits until they have gone, at most `wait`, so that
  // a panel that does not read holds up nothing. The console sends them nothing more.
  void sayExit(int status, std::chrono::milliseconds wait);
  // Closes every connection and joins the server's thread; what a panel asked for and is still
  // on the main loop finds the server gone.
  void stop();

  // For the sessions (the server's thread unless said otherwise).
  const PanelAccess& access() const { return *access_; }
  const Options& options() const { return options_; }
  bool admitSocket();  // false: too many sockets
  // A connection whose request line is under the token takes a slot of its own; false: none free.
  bool admitProven(const std::shared_ptr<PanelSession>& session);
  void panelOpened(const std::shared_ptr<PanelSession>& session);
  void socketClosed(const std::shared_ptr<PanelSession>& session, bool panel);
  void fromPanel(const std::shared_ptr<PanelSession>& session, std::string message);
  std::unique_ptr<DevToolsSession> openDevTools(std::function<void(std::string)> toFrontEnd,
                                                std::function<void(std::string)> ended);
  void connectionClosed();

 private:
  PanelServer(Options options, std::shared_ptr<DeviceConsole> console,
              std::shared_ptr<WebEngine> engine);
  void accept();
  void onFrame(const WebEngine::Frame& frame);
  // A use of the sessions outside the lock, which stop() waits for; none once stopped.
  struct Leave {
    void operator()(PanelServer* server) const;
  };
  using Use = std::unique_ptr<PanelServer, Leave>;
  Use use();
  // The panels still there, held: let go of them after releasing the lock.
  std::vector<std::shared_ptr<PanelSession>> openPanels() const;
  void setScreencast(bool on);
  nlohmann::json hello() const;  // main thread

  Options options_;
  std::shared_ptr<DeviceConsole> console_;
  std::shared_ptr<WebEngine> engine_;
  std::unique_ptr<PanelAccess> access_;
  unsigned short port_ = 0;
  std::unique_ptr<boost::asio::io_context> io_;
  struct Acceptor;
  std::unique_ptr<Acceptor> acceptor_;
  std::thread thread_;

  // Guards what follows. Nothing is sent, logged or let go while it is held; a session's lock is
  // never taken under it, nor it under a session's.
  mutable std::mutex mutex_;
  std::condition_variable unused_;     // inUse_ fell to zero
  std::condition_variable panelGone_;  // a panel left panels_
  int inUse_ = 0;
  std::map<PanelSession*, std::weak_ptr<PanelSession>> panels_;
  std::size_t sockets_ = 0, connections_ = 0;         // connections_: those admitted as proven
  std::deque<std::weak_ptr<PanelSession>> unproven_;  // oldest first
  bool screencast_ = false, stopped_ = false;
  std::uint64_t framesAcked_ = 0, framesSent_ = 0, screencastStarts_ = 0;
};
