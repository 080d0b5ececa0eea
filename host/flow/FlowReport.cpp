#include "host/flow/FlowReport.h"

#include <cstdio>
#include <optional>
#include <utility>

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

// The code point of the UTF-8 sequence at `at` and its length, or none when the bytes there are
// not one: a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or a
// sequence cut short.
std::optional<std::pair<char32_t, std::size_t>> flowReportDecode(std::string_view s,
                                                                 std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
  std::size_t length = 0;
  char32_t cp = 0, least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - at < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[at + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, std::size_t>{cp, length};
}

// XML 1.0's Char, less DEL and the C1 controls, which it allows but a terminal obeys.
bool flowReportCarries(char32_t cp) {
  if (cp == '\t' || cp == '\n' || cp == '\r') return true;
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  return cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

std::string FlowReport::printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto decoded = flowReportDecode(bytes, at);
    // A byte that begins no character stands alone: what follows it may still be text.
    const std::size_t length = decoded ? decoded->second : 1;
    if (decoded && flowReportCarries(decoded->first))
      out.append(bytes.substr(at, length));
    else
      out += '?';
    at += length;
  }
  return out;
}

std::string FlowReport::failure(const FlowResult& r) {
  if (!r.failure) return {};
  const auto& f = *r.failure;
  std::string out;
  out += "  flow:     " + r.name + "\n";
  out += "  step:     " + r.file.string() + ":" + std::to_string(f.line);
  if (!f.step.empty()) out += "  " + f.step;
  out += "\n";
  out += "  expected: " + f.expected + "\n";
  out += "  got:      " + f.got + "\n";
  out += "  events of the last 10 s:\n";
  if (f.events.empty()) out += "    (none)\n";
  for (const auto& e : f.events) out += "    " + e + "\n";
  out += "  log:\n";
  if (f.log.empty()) out += "    (none)\n";
  for (const auto& l : f.log) out += "    " + l + "\n";
  out += "  screenshot: " + (f.screenshot.empty() ? std::string("(none)") : f.screenshot.string()) +
         "\n";
  return printable(out);
}

std::string FlowReport::text(const FlowResult& r) {
  std::string line = (r.passed() ? "PASS " : "FAIL ") + r.name + " (" + std::to_string(r.stepsRun) +
                     (r.stepsRun == 1 ? " step held in " : " steps held in ") +
                     stepsDuration(r.stepsDuration) + "; " + duration(r.duration) +
                     " with the device's start)\n";
  return printable(line) + failure(r);
}

std::string FlowReport::summary(const std::vector<FlowResult>& results) {
  std::size_t failed = 0;
  for (const auto& r : results) failed += r.passed() ? 0 : 1;
  return std::to_string(results.size()) + " flows: " + std::to_string(results.size() - failed) +
         " passed, " + std::to_string(failed) + " failed\n";
}
