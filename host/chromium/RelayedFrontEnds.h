#pragma once
// The DevTools front ends relayed to the page, for what befalls them all at once: when the
// browser they are on ends, each is told so and its transport closes; a front end then attaches
// again, to the browser that took its place.
//
// Each relay is listed under the browser's epoch it was opened in: ending an epoch's front ends
// leaves alone those opened after it, on the new browser.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/chromium/ChromiumBrowser.h"
#include "host/web/DevToolsCapable.h"

class DevToolsRelay;

class RelayedFrontEnds : public std::enable_shared_from_this<RelayedFrontEnds> {
 public:
  // A relay on the page, listed until the front end goes (see DevToolsRelay for the callbacks).
  std::unique_ptr<DevToolsCapable::FrontEnd> open(std::shared_ptr<ChromiumBrowser> browser,
                                                  std::function<void(std::string)> toFrontEnd,
                                                  std::function<void(std::string)> ended);
  // Starts a new epoch; answers the one that ends (any thread, never waits).
  std::uint64_t nextEpoch();
  // Ends the sessions of every front end opened in `epoch` or before, with `reason`.
  void endUpTo(std::uint64_t epoch, const std::string& reason);

 private:
  struct Relayed;
  struct Entry {
    std::uint64_t epoch = 0;
    std::weak_ptr<DevToolsRelay> relay;
  };
  void forget(std::uint64_t id);

  std::mutex mutex_;  // guards what follows; nothing is called out under it
  std::map<std::uint64_t, Entry> relays_;
  std::uint64_t nextId_ = 0, epoch_ = 0;
};
