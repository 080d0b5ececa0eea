#pragma once
// What the desktop services' tests share: a GLib thread as the desktop session runs one, the
// app's main run loop bound to the test's thread, a presenter that routes presentations to the
// handlers under test (as the session's router does, kind -> handler), and the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/desktop/GLibThread.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/Presenter.h"

// Sets an environment variable while it lives; as it was before afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class RoutingPresenter : public Presenter {
 public:
  using Handler = std::function<void(const Presentation&)>;
  void route(const std::string& kind, Handler handler) { handlers_[kind] = std::move(handler); }
  void present(const Presentation& presentation) override {
    auto it = handlers_.find(presentation.kind);
    if (it != handlers_.end()) it->second(presentation);
  }
  // Where Presenter::withdrawn goes (cancelled deliveries), as the session's router sends it.
  void onWithdrawn(std::function<void(const std::vector<std::string>&)> handler) {
    withdrawn_ = std::move(handler);
  }
  void withdrawn(const std::vector<std::string>& deliveries) override {
    if (withdrawn_) withdrawn_(deliveries);
  }

 private:
  std::map<std::string, Handler> handlers_;
  std::function<void(const std::vector<std::string>&)> withdrawn_;
};

class DesktopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().reset();
    RunLoop::main().bindToCurrentThread();
    Presenting::reset();
    presenter_ = std::make_shared<RoutingPresenter>();
    Presenting::setPresenter(presenter_);
    glib_ = std::make_unique<GLibThread>();
  }
  void TearDown() override {
    Presenting::setPresenter(nullptr);
    Presenting::reset();
    RunLoop::main().reset();
  }
  // The services post their teardown to the GLib thread; it runs before the thread goes.
  void finishGLib() {
    glib_->run([] {});
    glib_.reset();
  }

  // Log lines that begin with `prefix`.
  std::size_t logged(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& line : log_.lines())
      if (line.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  RoutingPresenter& presenter() { return *presenter_; }
  GLibThread& glib() { return *glib_; }
  ns::LogCapture log_;

 private:
  std::shared_ptr<RoutingPresenter> presenter_;
  std::unique_ptr<GLibThread> glib_;
};
