#include "host/install/DesktopEntry.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "host/AppURLTypes.h"
#include "platform/foundation/TextEncoding.h"

namespace {

// A display name longer than this is not one a menu shows; the entry keeps the start of it.
constexpr std::size_t kMaxEntryNameBytes = 256;

std::optional<std::string> nameOf(const nlohmann::json& info) {
  if (!info.is_object()) return std::nullopt;
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) continue;
    std::string name = it->get<std::string>();
    // A .desktop file is UTF-8: the maker's bytes are made valid, then bounded between
    // characters.
    name = std::string(ns::utf8Prefix(ns::validUTF8(name), kMaxEntryNameBytes));
    bool blank = std::all_of(name.begin(), name.end(),
                             [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    if (!blank) return name;
  }
  return std::nullopt;
}

}  // namespace

bool DesktopEntry::isScheme(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::string DesktopEntry::escapeValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Other control characters have no escape in a desktop entry: they are dropped.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    }
  }
  // A leading blank would be trimmed by readers: it is written as \s.
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

std::optional<std::string> DesktopEntry::fromInfo(const nlohmann::json& info, const std::string& id,
                                                  const std::string& command) {
  auto name = nameOf(info);
  if (!name) return std::nullopt;
  std::vector<std::string> schemes;
  for (const auto& type : AppURLTypes::fromInfo(info))
    for (const auto& scheme : type["schemes"]) {
      const auto& s = scheme.get_ref<const std::string&>();
      if (isScheme(s) && std::find(schemes.begin(), schemes.end(), s) == schemes.end())
        schemes.push_back(s);
    }
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.4\n"
      "Name=" +
      escapeValue(*name) +
      "\n"
      "Exec=" +
      command +
      " --desktop %u\n"
      "Icon=" +
      id +
      "\n"
      "Terminal=false\n"
      "Categories=Utility;\n"
      "StartupNotify=true\n"
      // Started and called over D-Bus by the id (the service file installed beside the entry),
      // so that a notification activated after the app has gone starts it with that
      // notification.
      "DBusActivatable=true\n"
      "StartupWMClass=" +
      id + "\n";
  if (!schemes.empty()) {
    text += "MimeType=";
    for (const auto& s : schemes) text += "x-scheme-handler/" + s + ";";
    text += "\n";
  }
  return text;
}
