#pragma once
// The application store as a flow plays it: a lookup service of the runner's own, on 127.0.0.1
// and a free port, that answers every GET of /lookup with the record the flow's store steps
// gave, in the lookup service's JSON form ({"resultCount":N,"results":[...]}). It lives as long as
// the object: one for a flow run, closed when the run ends. Until a store step names a record the
// store lists nothing (no results), as the real service answers for an id it does not know.
//
// Connections are outside input: a request's head is bounded and must arrive within a few
// seconds, a body is refused, and past a few connections at once the oldest gives way, so no
// local process holding connections open keeps the device's lookup waiting.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/foundation/Result.h"

class FlowStore {
 public:
  static constexpr std::size_t kMaxConnections = 16;

  static Result<std::unique_ptr<FlowStore>> start();
  ~FlowStore();
  FlowStore(const FlowStore&) = delete;
  FlowStore& operator=(const FlowStore&) = delete;

  // What the device's StoreLookupURL is set to: http://127.0.0.1:PORT/lookup?id=0 (the store
  // answers whatever id it is asked for).
  std::string lookupURL() const;
  unsigned short port() const { return port_; }
  // The record the store lists from now on ({"version": ..., "trackViewUrl": ...}); null: none.
  void list(nlohmann::json record);
  // The body of a lookup's answer for that record.
  static std::string answer(const nlohmann::json& record);
  // Lookups answered so far.
  std::size_t lookups() const;

 private:
  FlowStore() = default;
  struct Listing;  // the record listed, shared with the connections
  class Connection;
  struct Loop;  // the server's I/O and its connections

  unsigned short port_ = 0;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};
