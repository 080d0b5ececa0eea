/*
 * Formats finished flow results as plain text and keeps no state. text writes the PASS or FAIL
 * line and appends failure, which is empty for a passed flow, so callers need not check first.
 */
#include "host/flow/FlowReport.h"

#include <cstdio>

namespace {

// One decimal is enough for a whole flow: 4230 ms gives "4.2 s".
std::string duration(std::chrono::milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

// To the millisecond: a step takes well under a tenth of a second.
std::string stepsDuration(std::chrono::microseconds us) {
  // 38400 us gives "0.038 s", which one decimal would show as 0.0.
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us.count()) / 1e6);
  return text;
}

}  // namespace

std::string FlowReport::failure(const FlowResult& r) {
  if (!r.failure) return {};
  const auto& f = *r.failure;
  std::string out;
  out += "  flow:     " + r.name + "\n";
  // Written as file:line; the line is 0 when the flow failed outside any step.
  out += "  step:     " + r.file.string() + ":" + std::to_string(f.line);
  if (!f.step.empty()) out += "  " + f.step;
  out += "\n";
  out += "  expected: " + f.expected + "\n";
  out += "  got:      " + f.got + "\n";
  out += "  events of the last 10 s:\n";
  // An empty section says so, to tell it from a report that was cut short.
  if (f.events.empty()) out += "    (none)\n";
  for (const auto& e : f.events) out += "    " + e + "\n";
  out += "  log:\n";
  if (f.log.empty()) out += "    (none)\n";
  for (const auto& l : f.log) out += "    " + l + "\n";
  out += "  screenshot: " + (f.screenshot.empty() ? std::string("(none)") : f.screenshot.string()) +
         "\n";
  return out;
}

// stepsRun counts the steps that held, so a flow failing at its third step shows 2.
std::string FlowReport::text(const FlowResult& r) {
  std::string line = (r.passed() ? "PASS " : "FAIL ") + r.name + " (" + std::to_string(r.stepsRun) +
                     (r.stepsRun == 1 ? " step held in " : " steps held in ") +
                     stepsDuration(r.stepsDuration) + "; " + duration(r.duration) +
                     " with the device's start)\n";
  return line + failure(r);
}

std::string FlowReport::summary(const std::vector<FlowResult>& results) {
  std::size_t failed = 0;
  for (const auto& r : results) failed += r.passed() ? 0 : 1;
  return std::to_string(results.size()) + " flows: " + std::to_string(results.size() - failed) +
         " passed, " + std::to_string(failed) + " failed\n";
}
