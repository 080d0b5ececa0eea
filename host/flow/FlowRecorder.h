#pragma once
// Writes what a person does on the phone (the console's and the panels' commands) as a flow: a
// YAML list of steps that the flow runner replays, with what the phone showed after each step
// (banners, alerts, the share sheet, the composer, the badge, opened URLs) as expectations. The
// file is rewritten whole and atomically after every step, so a host that is killed leaves a
// usable flow.
//
// Main thread only: the host posts the events here from the console's sink. A tap becomes
// `tapOn` with what the person saw at the point (found in the page, asked through `lookup`
// before the tap reaches the page); it stays in its place among the steps, written as the bare
// `{cmd: tap, x, y}` until the page has answered, and for good when the page names nothing there.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/phone/ConsoleCommand.h"

class FlowRecorder : public std::enable_shared_from_this<FlowRecorder> {
 public:
  // Answers (once, on the main thread) the text by which a person would name the element at a
  // point of the page, or none.
  using Lookup =
      std::function<void(double x, double y, std::function<void(std::optional<std::string>)> done)>;

  FlowRecorder(std::filesystem::path file, Lookup lookup);

  void onCommand(const ConsoleCommand& command);
  // One console event in its JSON form ({"event":"banner",...}); others than those a flow can
  // expect are left out.
  void onEvent(const nlohmann::json& event);
  // Writes the file now; false (and logged once) when it cannot be written.
  bool save();
  // The flow as it stands.
  std::string yaml() const;

  // The page script that names the element at (x, y): its aria-label, a button's value, or its
  // text, from the nearest element a person taps; empty when none, or when an earlier element
  // bears the same name (a replay by name would tap that one instead).
  static std::string lookupScript(double x, double y);

  // A long session must not grow the file without end: past these, steps are no longer kept.
  static constexpr std::size_t kMaxSteps = 10000;
  static constexpr std::size_t kMaxTextBytes = 8 * 1024 * 1024;
  // A name longer than this is no name a person reads: the tap is kept by its point.
  static constexpr std::size_t kMaxNameBytes = 200;

 private:
  struct Alert {
    std::vector<std::string> buttons;
  };
  void add(nlohmann::json step, std::size_t textBytes);
  nlohmann::json answerAlert(const ConsoleCommand& c) const;
  nlohmann::json tapBanner(const ConsoleCommand& c) const;

  std::filesystem::path file_;
  Lookup lookup_;
  // Each step is a name ("home") or a map of one key ({"tapOn": "OK"}), or a console command in
  // its JSON form ({"cmd": "drag", ...}).
  std::vector<nlohmann::json> steps_;
  std::size_t textBytes_ = 0;
  bool full_ = false;
  bool saveFailed_ = false;
  // What the phone showed, by the ids that the person's answers name.
  std::map<std::uint64_t, Alert> alerts_;
  std::map<std::string, std::optional<std::string>> banners_;  // delivered id -> body
  std::string lastBanner_;
};
