#pragma once
// The device's own file (device.json in the device folder): read once at start, written whole
// and atomically (the application writes it behind its changes, see CoalescingSaver), so that a
// kill at any moment leaves the old file or the new one. Saves may come from more than one
// thread; an older snapshot never overwrites a newer one.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

class DeviceFile {
 public:
  explicit DeviceFile(std::filesystem::path path) : path_(std::move(path)) {}

  // The stored object; an empty object when there is none. A file that does not hold a JSON
  // object is logged and set aside (device.json.corrupt), and one that is there but cannot be
  // read (device.json.unreadable), so that the next save starts afresh without losing it. When
  // it cannot be moved, saves are refused rather than overwrite it.
  nlohmann::json load();
  // version: increasing with each snapshot taken.
  bool save(const nlohmann::json& contents, std::uint64_t version);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  std::uint64_t written_ = 0;
  bool blocked_ = false;

  void setAside(const std::string& suffix, const std::string& why);
};
