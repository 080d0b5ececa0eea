#include "host/phone/PanelServer.h"

#include <turbojpeg.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "host/phone/DeviceConsole.h"
#include "host/phone/PanelSession.h"
#include "platform/foundation/BoundedJSON.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Commands of one panel waiting for the main loop; past this a panel is told to slow down.
constexpr int kMaxPendingCommands = 64;
// A screencast frame larger than this (as base64) is not passed on.
constexpr std::size_t kMaxFrame = 16u << 20;

// The pixel size of a JPEG image, from its header; none when it is not one.
std::optional<std::pair<int, int>> jpegSize(const std::string& bytes) {
  tjhandle handle = tjInitDecompress();
  if (!handle) return std::nullopt;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  int failed = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<unsigned long>(bytes.size()), &width, &height,
                                   &subsampling, &colorspace);
  tjDestroy(handle);
  if (failed) return std::nullopt;
  return std::pair{width, height};
}

}  // namespace

struct PanelServer::Acceptor {
  explicit Acceptor(net::io_context& io) : acceptor(io) {}
  tcp::acceptor acceptor;
};

PanelServer::PanelServer(Options options, std::shared_ptr<DeviceConsole> console,
                         std::shared_ptr<WebEngine> engine)
    : options_(std::move(options)), console_(std::move(console)), engine_(std::move(engine)) {}

PanelServer::~PanelServer() {
  stop();
}

Result<std::shared_ptr<PanelServer>> PanelServer::start(Options options,
                                                        std::shared_ptr<DeviceConsole> console,
                                                        std::shared_ptr<WebEngine> engine) {
  using R = Result<std::shared_ptr<PanelServer>>;
  std::shared_ptr<PanelServer> server(
      new PanelServer(std::move(options), std::move(console), std::move(engine)));
  try {
    server->io_ = std::make_unique<net::io_context>(1);
    server->acceptor_ = std::make_unique<Acceptor>(*server->io_);
    auto& acceptor = server->acceptor_->acceptor;
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
    server->port_ = acceptor.local_endpoint().port();
    server->access_ = std::make_unique<PanelAccess>(
        PanelAccess::newToken(), server->port_, server->options_.folder,
        server->options_.devtools && server->options_.openDevTools,
        server->options_.appIcon != nullptr);
  } catch (const std::exception& e) {
    return R::failure(std::string("the panel cannot listen: ") + e.what());
  }
  if (server->engine_) {
    // Listening from the start: a frame that comes while no panel is open is acknowledged and
    // counted too, which shows when the screencast does not stop.
    std::weak_ptr<PanelServer> weak = server;
    server->engine_->setFrameListener([weak](const WebEngine::Frame& frame) {
      if (auto self = weak.lock()) self->onFrame(frame);
    });
  }
  server->accept();
  server->thread_ = std::thread([io = server->io_.get()] {
    // A handler that throws must not end the server's thread, nor the host with it.
    while (true) {
      try {
        io->run();
        return;
      } catch (const std::exception& e) {
        NSLog("panel: %@", e.what());
      }
    }
  });
  return R::success(server);
}

std::string PanelServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + access_->token() + "/";
}

std::optional<std::string> PanelServer::devtoolsUrl() const {
  if (!options_.devtools || !options_.openDevTools) return std::nullopt;
  return "devtools://devtools/bundled/inspector.html?ws=127.0.0.1:" + std::to_string(port_) + "/" +
         access_->token() + "/devtools";
}

void PanelServer::accept() {
  std::weak_ptr<PanelServer> weak = weak_from_this();
  acceptor_->acceptor.async_accept([weak](boost::system::error_code error, tcp::socket socket) {
    auto self = weak.lock();
    if (!self) return;
    if (error == net::error::operation_aborted) return;
    if (!error) {
      auto session = std::make_shared<PanelSession>(std::move(socket), weak);
      std::shared_ptr<PanelSession> givesWay;
      bool admitted = false;
      {
        std::lock_guard lock(self->mutex_);
        if (!self->stopped_) {
          auto& waiting = self->unproven_;
          std::erase_if(waiting, [](const auto& w) { return w.expired(); });
          if (!waiting.empty() && waiting.size() >= self->options_.maxUnproven) {
            givesWay = waiting.front().lock();
            waiting.pop_front();
          }
          if (self->options_.maxUnproven > 0) {
            waiting.push_back(session);
            admitted = true;
          }
        }
      }
      // Outside the lock: closing can end the session, and its end comes back to this server.
      if (givesWay) givesWay->close();
      if (admitted) session->start();
    }
    self->accept();
  });
}

void PanelServer::connectionClosed() {
  std::lock_guard lock(mutex_);
  if (connections_) --connections_;
}

bool PanelServer::admitProven(const std::shared_ptr<PanelSession>& session) {
  std::lock_guard lock(mutex_);
  // Compared by owner, not locked: no reference taken here can be the last one.
  std::erase_if(unproven_, [&session](const auto& w) {
    return w.expired() || (!w.owner_before(session) && !session.owner_before(w));
  });
  if (stopped_ || connections_ >= options_.maxConnections) return false;
  ++connections_;
  return true;
}

bool PanelServer::admitSocket() {
  std::lock_guard lock(mutex_);
  if (sockets_ >= options_.maxSockets) return false;
  ++sockets_;
  return true;
}

nlohmann::json PanelServer::hello() const {
  nlohmann::json screen = {{"width", 375}, {"height", 667}, {"scale", 2}};
  if (engine_) {
    auto s = engine_->screen();
    screen = {{"width", s.width}, {"height", s.height}, {"scale", s.scale}};
  }
  nlohmann::json hello = {{"event", "hello"}, {"screen", screen}};
  nlohmann::json device = options_.deviceFields ? options_.deviceFields() : nlohmann::json();
  hello["orientation"] = "portrait";
  hello["orientations"] = nlohmann::json::array({"portrait"});
  // The device's own fields (its orientations, the app's name, ...) in place of the defaults.
  if (device.is_object())
    for (const auto& [key, value] : device.items()) hello[key] = value;
  auto devtools = devtoolsUrl();
  hello["devtools"] = devtools ? nlohmann::json(*devtools) : nlohmann::json();
  hello["appIcon"] =
      options_.appIcon ? nlohmann::json(PanelAccess::kAppIconName) : nlohmann::json();
  return hello;
}

void PanelServer::panelOpened(const std::shared_ptr<PanelSession>& session) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    panels_[session.get()] = session;
    first = panels_.size() == 1;
  }
  if (first) setScreencast(true);
  std::weak_ptr<PanelServer> weakSelf = weak_from_this();
  std::weak_ptr<PanelSession> weakSession = session;
  RunLoop::main().post([weakSelf, weakSession, sink = session->sink()] {
    auto self = weakSelf.lock();
    auto panel = weakSession.lock();
    if (!self || !panel) return;
    try {
      std::string hello = ns::displayJSON(self->hello());
      *sink = self->console_->addSink(
          [weakSession](const std::string& line) {
            if (auto s = weakSession.lock()) s->sendEvent(line);
          },
          hello);
    } catch (const std::exception& e) {
      NSLog("panel: a panel could not be opened: %@", e.what());
      panel->close();
    }
  });
}

void PanelServer::socketClosed(const std::shared_ptr<PanelSession>& session, bool panel) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    if (sockets_) --sockets_;
    if (panel && panels_.erase(session.get())) last = panels_.empty();
  }
  if (panel) panelGone_.notify_all();
  if (last) setScreencast(false);
  if (!panel) return;
  std::weak_ptr<DeviceConsole> console = console_;
  RunLoop::main().post([console, sink = session->sink()] {
    if (auto c = console.lock(); c && *sink) c->removeSink(*sink);
    *sink = 0;
  });
}

void PanelServer::fromPanel(const std::shared_ptr<PanelSession>& session, std::string message) {
  if (session->pendingCommands.fetch_add(1) >= kMaxPendingCommands) {
    session->pendingCommands.fetch_sub(1);
    session->sendEvent(
        ns::displayJSON({{"event", "error"}, {"message", "too many commands waiting"}}));
    return;
  }
  std::weak_ptr<PanelServer> weakSelf = weak_from_this();
  std::weak_ptr<PanelSession> weakSession = session;
  RunLoop::main().post([weakSelf, weakSession, message = std::move(message)] {
    auto self = weakSelf.lock();
    auto panel = weakSession.lock();
    if (!panel) return;
    panel->pendingCommands.fetch_sub(1);
    const int sink = *panel->sink();
    if (!self || !sink) return;
    try {
      // One command in the console's JSON form; anything else is refused before it runs.
      auto command = ns::parseJSON(message);
      if (command.is_discarded() || !command.is_object() || !command.contains("cmd"))
        return self->console_->emitTo(
            sink, "error", {{"message", "not a command: one JSON object with \"cmd\" expected"}});
      self->console_->execute(ns::displayJSON(command), sink);
    } catch (const std::exception& e) {
      self->console_->emitTo(sink, "error", {{"message", e.what()}});
    }
  });
}

std::unique_ptr<PanelServer::DevToolsSession> PanelServer::openDevTools(
    std::function<void(std::string)> toFrontEnd, std::function<void(std::string)> ended) {
  if (!options_.openDevTools) return nullptr;
  std::weak_ptr<PanelServer> weakSelf = weak_from_this();
  // Messages come from the engine's thread: only while the server runs, and sent without the
  // server's lock (sending may log, and the log reaches the console).
  auto guard = [weakSelf](std::function<void(std::string)> to) {
    return [weakSelf, to = std::move(to)](std::string message) {
      auto self = weakSelf.lock();
      if (!self) return;
      if (auto use = self->use()) to(std::move(message));
    };
  };
  try {
    return options_.openDevTools(guard(std::move(toFrontEnd)), guard(std::move(ended)));
  } catch (const std::exception& e) {
    NSLog("panel: the devtools relay could not start: %@", e.what());
    return nullptr;
  }
}

void PanelServer::setScreencast(bool on) {
  // Also while the engine is down: it starts the frames asked for once it is up again.
  if (!engine_) return;
  {
    std::lock_guard lock(mutex_);
    if (screencast_ == on || stopped_) return;
    screencast_ = on;
    if (on) ++screencastStarts_;
  }
  if (!on) {
    engine_->stopFrames();
    NSLog("panel: screencast stopped");
    return;
  }
  auto screen = engine_->screen();
  engine_->startFrames({options_.frameQuality, static_cast<int>(screen.width * screen.scale),
                        static_cast<int>(screen.height * screen.scale)});
  NSLog("panel: screencast started");
}

void PanelServer::onFrame(const WebEngine::Frame& frame) {
  // The engine's thread; every frame it made is counted, also while no panel shows it, which
  // shows when the frames do not stop.
  {
    std::lock_guard lock(mutex_);
    ++framesAcked_;
    if (stopped_ || !screencast_) return;
  }
  if (frame.jpegBase64.empty() || frame.jpegBase64.size() > kMaxFrame) return;
  auto bytes = ns::base64Decode(frame.jpegBase64);
  auto size = bytes ? jpegSize(*bytes) : std::nullopt;
  if (!size) return;
  auto message =
      std::make_shared<const std::string>(ns::displayJSON({{"event", "frame"},
                                                           {"data", frame.jpegBase64},
                                                           {"width", size->first},
                                                           {"height", size->second},
                                                           {"deviceWidth", frame.deviceWidth},
                                                           {"deviceHeight", frame.deviceHeight}}));
  auto use = this->use();
  if (!use) return;
  auto panels = openPanels();
  for (auto& panel : panels) panel->sendFrame(message);
  std::lock_guard lock(mutex_);
  ++framesSent_;
  // `panels` goes after the lock: a panel closed meanwhile may go with it.
}

PanelServer::Use PanelServer::use() {
  std::lock_guard lock(mutex_);
  if (stopped_) return Use(nullptr);
  ++inUse_;
  return Use(this);
}

void PanelServer::Leave::operator()(PanelServer* server) const {
  {
    std::lock_guard lock(server->mutex_);
    --server->inUse_;
  }
  server->unused_.notify_all();
}

std::vector<std::shared_ptr<PanelSession>> PanelServer::openPanels() const {
  std::vector<std::shared_ptr<PanelSession>> panels;
  std::lock_guard lock(mutex_);
  for (auto& [key, weak] : panels_)
    if (auto panel = weak.lock()) panels.push_back(std::move(panel));
  return panels;
}

nlohmann::json PanelServer::counters() const {
  std::lock_guard lock(mutex_);
  return {{"panels", panels_.size()},
          {"screencast", screencast_},
          {"screencastStarts", screencastStarts_},
          {"framesAcked", framesAcked_},
          {"framesSent", framesSent_}};
}

void PanelServer::sayExit(int status, std::chrono::milliseconds wait) {
  if (!io_) return;
  const std::string line = ns::displayJSON({{"event", "exit"}, {"status", status}});
  // Taken off the console first: nothing it prints later comes after the exit.
  auto panels = openPanels();
  for (auto& panel : panels) {
    if (auto sink = panel->sink(); *sink) console_->removeSink(std::exchange(*sink, 0));
    panel->sendLastAndClose(line);
  }
  std::unique_lock lock(mutex_);
  panelGone_.wait_for(lock, wait, [&] {
    for (const auto& panel : panels)
      if (panels_.count(panel.get())) return false;
    return true;
  });
  // `panels` goes after the lock: a session's last reference may be dropped with it.
  lock.unlock();
}

void PanelServer::stop() {
  if (!io_) return;
  // Main thread: the console sends nothing more to the panels once their sinks are gone.
  // A session's last reference may be dropped here, and its destructor takes this server's lock:
  // the sessions are held and let go outside it.
  for (auto& panel : openPanels())
    if (auto sink = panel->sink(); *sink) console_->removeSink(std::exchange(*sink, 0));
  setScreencast(false);
  if (engine_) engine_->setFrameListener({});
  {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    panels_.clear();
    // What sends to a session outside the lock has finished before the sessions' loop goes.
    unused_.wait(lock, [this] { return inUse_ == 0; });
  }
  io_->stop();
  if (thread_.joinable()) thread_.join();
  // What waits in the server's queue (the connections among it) goes with it, here.
  acceptor_.reset();
  io_.reset();
}
