#pragma once
// Keeps the browser up for the host. An end of the browser that nobody asked for (killed,
// crashed, ended by the kernel for its memory) is heard from the browser at once; its processes
// are then reaped, and so, as they end, are the helpers it orphaned. When restarting is allowed,
// a new browser is then started in its place: a few tries, each within the browser's start
// deadline, a pause between them.
//
// What happens is told through Events, on the supervisor's own thread (post from there to the
// main thread, which is never held by any of this); none runs once the destructor has returned.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/chromium/ChromiumBrowser.h"

class BrowserSupervisor {
 public:
  struct Options {
    // Off: the browser's end is the host's (a desktop app's window is the browser's).
    bool restart = true;
    int tries = 3;
    std::chrono::milliseconds pause = std::chrono::seconds(1);
    // How long after an end the host's ended children are looked for, and how often.
    std::chrono::milliseconds sweepFor = std::chrono::seconds(30);
    std::chrono::milliseconds sweepEvery = std::chrono::seconds(1);
  };
  struct Events {
    std::function<void()> ended;      // the browser that was up has ended, and was reaped
    std::function<void()> restarted;  // a new one is up in its place
    std::function<void(const std::string& why)> failed;  // none could be started: no browser
  };
  BrowserSupervisor(std::shared_ptr<ChromiumBrowser> browser, Options options, Events events);
  // Stops supervising; a start under way is ended.
  ~BrowserSupervisor();
  BrowserSupervisor(const BrowserSupervisor&) = delete;
  BrowserSupervisor& operator=(const BrowserSupervisor&) = delete;

 private:
  struct State;
  void run();
  // Keeps the browser up after an end; false when it was stopped meanwhile.
  bool restart();
  void tell(const std::function<void()>& event);

  std::shared_ptr<ChromiumBrowser> browser_;
  Options options_;
  Events events_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};
