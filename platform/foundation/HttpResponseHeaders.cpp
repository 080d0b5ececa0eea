/*
 * Gathers one response's header lines into an ordered list and answers lookups from it. takeLine
 * is the one writer: it fills the list and the declared length, and a status line resets both, so
 * the queries describe the last response block read. Lookups compare names exactly, so callers
 * must pass them in lower case.
 */
#include "platform/foundation/HttpResponseHeaders.h"

#include "platform/foundation/NSString.h"

namespace {

std::string trim(std::string_view s) {
  auto begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  auto end = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(begin, end - begin + 1));
}

}  // namespace

void HttpResponseHeaders::takeLine(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    fields_.clear();
    expected_ = -1;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splitting at the first colon leaves later ones in the value, so "Location: /a:b" gives
    // "location" and "/a:b".
    std::string name = ns::lowercase(trim(line.substr(0, colon)));
    std::string value = trim(line.substr(colon + 1));
    if (name == "content-length") expected_ = ns::leadingInteger(value);
    fields_.emplace_back(std::move(name), std::move(value));
  }
}

std::optional<std::string> HttpResponseHeaders::field(const std::string& name) const {
  for (const auto& [key, value] : fields_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponseHeaders::values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : fields_) {
    if (key == name) out.push_back(value);
  }
  return out;
}

std::map<std::string, std::string> HttpResponseHeaders::combined() const {
  std::map<std::string, std::string> all;
  for (const auto& [name, value] : fields_) {
    // emplace leaves an existing entry alone, so the values 1 and 2 under one name become "1, 2".
    auto [it, inserted] = all.emplace(name, value);
    if (!inserted) it->second += ", " + value;
  }
  return all;
}

std::pair<std::optional<std::string>, std::optional<std::string>>
HttpResponseHeaders::splitContentType(const std::string& value) {
  // The first piece is read unconditionally, so ns::split must give at least one even for an empty
  // value.
  auto parts = ns::split(value, ";");
  std::optional<std::string> mime, charset;
  if (std::string type = ns::lowercase(trim(parts[0])); !type.empty()) mime = type;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string parameter = trim(parts[i]);
    auto eq = parameter.find('=');
    if (eq == std::string::npos || ns::lowercase(trim(parameter.substr(0, eq))) != "charset")
      continue;
    std::string name = trim(parameter.substr(eq + 1));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
    // A later charset parameter replaces an earlier one, but an empty one does not.
    if (!name.empty()) charset = ns::lowercase(name);
  }
  return {mime, charset};
}
