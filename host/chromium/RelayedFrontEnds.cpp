#include "host/chromium/RelayedFrontEnds.h"

#include <vector>

#include "host/chromium/DevToolsRelay.h"

// A front end's relay: listed while it is there. Once it has gone nothing more of the relay
// reaches the transport, even while an end of its epoch still holds the relay.
struct RelayedFrontEnds::Relayed : DevToolsCapable::FrontEnd {
  Relayed(std::weak_ptr<RelayedFrontEnds> owner, std::uint64_t key,
          std::shared_ptr<DevToolsRelay> relayed)
      : list(std::move(owner)), id(key), relay(std::move(relayed)) {}
  ~Relayed() override {
    if (auto l = list.lock()) l->forget(id);
    relay->silence();
  }
  void fromFrontEnd(const std::string& message) override { relay->fromFrontEnd(message); }

  std::weak_ptr<RelayedFrontEnds> list;
  std::uint64_t id;
  std::shared_ptr<DevToolsRelay> relay;
};

std::unique_ptr<DevToolsCapable::FrontEnd> RelayedFrontEnds::open(
    std::shared_ptr<ChromiumBrowser> browser, std::function<void(std::string)> toFrontEnd,
    std::function<void(std::string)> ended) {
  auto relay =
      std::make_shared<DevToolsRelay>(std::move(browser), std::move(toFrontEnd), std::move(ended));
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = ++nextId_;
    relays_[id] = Entry{epoch_, relay};
  }
  return std::make_unique<Relayed>(weak_from_this(), id, std::move(relay));
}

std::uint64_t RelayedFrontEnds::nextEpoch() {
  std::lock_guard lock(mutex_);
  return epoch_++;
}

void RelayedFrontEnds::endUpTo(std::uint64_t epoch, const std::string& reason) {
  std::vector<std::shared_ptr<DevToolsRelay>> ending;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : relays_)
      if (entry.epoch <= epoch)
        if (auto relay = entry.relay.lock()) ending.push_back(std::move(relay));
  }
  for (const auto& relay : ending) relay->end(reason);
}

void RelayedFrontEnds::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  relays_.erase(id);
}
