#include "host/install/BundlePackage.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>

#include "host/BundleIcon.h"
#include "host/desktop/DesktopIdentity.h"
#include "platform/foundation/TextEncoding.h"

namespace {

using nlohmann::json;
using Found = Result<std::optional<std::string>>;

constexpr std::size_t kMaxIdBytes = 255;
constexpr std::size_t kMaxPackageNameBytes = 128;
constexpr std::size_t kMaxVersionBytes = 64;
constexpr std::size_t kMaxDisplayNameBytes = 256;
constexpr std::size_t kMaxMaintainerBytes = 256;
constexpr std::size_t kMaxHomepageBytes = 2048;
// The extended description's lines, at most this wide (a space goes before each in the control
// file, and Debian's checks want no line past 80).
constexpr std::size_t kDescriptionColumns = 78;
// How much of a refused value an error line shows.
constexpr std::size_t kShownBytes = 60;

// A value as an error line shows it: quoted, its control characters escaped, bounded.
std::string quotedValue(const std::string& value) {
  std::string text = json(ns::validUTF8(value)).dump();
  if (text.size() <= kShownBytes) return text;
  return std::string(ns::utf8Prefix(text, kShownBytes)) + "...\"";
}

bool isValidText(const std::string& s) {
  return ns::validUTF8(s) == s;
}

bool hasControl(const std::string& s, bool newlinesAllowed = false) {
  return std::any_of(s.begin(), s.end(), [&](char c) {
    auto u = static_cast<unsigned char>(c);
    if (newlinesAllowed && c == '\n') return false;
    return u < 0x20 || u == 0x7f;
  });
}

std::size_t characterCount(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The key's string from the dictionary: none when absent, a failure when it is not a string.
Found stringAt(const json& dict, const char* key) {
  if (!dict.is_object()) return Found::success(std::nullopt);
  auto it = dict.find(key);
  if (it == dict.end()) return Found::success(std::nullopt);
  if (!it->is_string()) return Found::failure(std::string(key) + ": not a string");
  return Found::success(it->get<std::string>());
}

// An optional packaging key: Info.plist's, else Settings.plist's.
Found packagingKey(const json& info, const json& settings, const char* key) {
  auto fromInfo = stringAt(info, key);
  if (!fromInfo || fromInfo->has_value()) return fromInfo;
  return stringAt(settings, key);
}

// A text value that goes on one line of a file (or several, where allowed): valid UTF-8, no
// control characters, not blank, bounded.
std::optional<std::string> textProblem(const std::string& value, std::size_t maxBytes,
                                       bool newlinesAllowed = false) {
  if (!isValidText(value)) return "is not UTF-8";
  if (hasControl(value, newlinesAllowed))
    return newlinesAllowed ? "has a control character other than a newline"
                           : "has a newline or another control character";
  if (value.size() > maxBytes) return "is longer than " + std::to_string(maxBytes) + " bytes";
  if (std::all_of(value.begin(), value.end(),
                  [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
    return "is blank";
  return std::nullopt;
}

Result<std::string> bundleIdentifier(const json& info) {
  auto id = stringAt(info, "CFBundleIdentifier");
  if (!id) return Result<std::string>::failure(id.error());
  if (!id->has_value())
    return Result<std::string>::failure(
        "CFBundleIdentifier: missing (the app's id, reverse-DNS like org.example.MyApp)");
  const std::string& value = **id;
  if (value.size() > kMaxIdBytes || DesktopIdentity::busName(value) != value)
    return Result<std::string>::failure(
        "CFBundleIdentifier: " + quotedValue(value) +
        " is not a D-Bus name (two or more parts between dots, each of letters, digits, _ and -, "
        "none starting with a digit)");
  return Result<std::string>::success(value);
}

Result<std::string> packageName(const json& info, const json& settings, const std::string& id) {
  using R = Result<std::string>;
  auto given = packagingKey(info, settings, BundlePackage::kNameKey);
  if (!given) return R::failure(given.error());
  if (given->has_value()) {
    const std::string& name = **given;
    if (name.size() > kMaxPackageNameBytes || !BundlePackage::isPackageName(name))
      return R::failure(std::string(BundlePackage::kNameKey) + ": " + quotedValue(name) +
                        " is not a Debian package name (lower-case letters, digits, + - and ., "
                        "starting with a letter or digit, two or more)");
    return R::success(name);
  }
  // The id is unique to the maker, so a name made of it does not collide with another
  // package's; Debian takes neither upper case nor '_'.
  std::string name;
  for (char c : id)
    name += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.size() > kMaxPackageNameBytes || !BundlePackage::isPackageName(name))
    return R::failure("CFBundleIdentifier: " + quotedValue(id) +
                      " gives no Debian package name; set " + BundlePackage::kNameKey);
  return R::success(name);
}

Result<std::string> bundleName(const json& info) {
  using R = Result<std::string>;
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    auto name = stringAt(info, key);
    if (!name) return R::failure(name.error());
    if (!name->has_value()) continue;
    if (auto problem = textProblem(**name, kMaxDisplayNameBytes))
      return R::failure(std::string(key) + ": " + quotedValue(**name) + " " + *problem);
    return R::success(**name);
  }
  return R::failure("CFBundleDisplayName: missing (the name the menu shows; or CFBundleName)");
}

// One optional text key, checked; its default when absent.
Result<std::string> optionalText(const json& info, const json& settings, const char* key,
                                 std::size_t maxBytes, std::string fallback,
                                 bool newlinesAllowed = false) {
  using R = Result<std::string>;
  auto given = packagingKey(info, settings, key);
  if (!given) return R::failure(given.error());
  if (!given->has_value()) return R::success(std::move(fallback));
  if (auto problem = textProblem(**given, maxBytes, newlinesAllowed))
    return R::failure(std::string(key) + ": " + quotedValue(**given) + " " + *problem);
  return R::success(**given);
}

// A line of at most kDescriptionColumns characters, cut at the last space before the bound
// (a word longer than a line stays whole); what follows goes on the next lines.
void wrapInto(std::vector<std::string>& lines, std::string line) {
  while (characterCount(line) > kDescriptionColumns) {
    std::size_t cut = std::string::npos, count = 0;
    for (std::size_t i = 0; i < line.size() && count <= kDescriptionColumns; ++i) {
      if ((line[i] & 0xC0) == 0x80) continue;
      if (line[i] == ' ' && i > 0) cut = i;
      ++count;
    }
    if (cut == std::string::npos) break;
    lines.push_back(line.substr(0, cut));
    line.erase(0, line.find_first_not_of(' ', cut));
  }
  lines.push_back(line);
}

// The description's lines, without blank lines at either end and trailing blanks, each short
// enough for a line of the control file's extended description.
std::string trimmedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    line.erase(line.find_last_not_of(' ') + 1);
    wrapInto(lines, line);
    at = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  auto first = std::find_if(lines.begin(), lines.end(), [](auto& l) { return !l.empty(); });
  std::string out;
  for (auto it = first; it != lines.end(); ++it) out += (out.empty() ? "" : "\n") + *it;
  return out;
}

bool isMaintainer(const std::string& value) {
  // "Name <local@domain>": what Debian's Maintainer field holds.
  static const std::regex kMaintainer(R"(^[^<>,@]*[^<>,@ ] <[^<>@ ,]+@[^<>@ ,]+>$)");
  return std::regex_match(value, kMaintainer);
}

// A mail host that no mail reaches from outside this machine, which Debian's checks refuse.
bool isLocalMailHost(const std::string& maintainer) {
  std::string host = maintainer.substr(maintainer.rfind('@') + 1);
  host.pop_back();  // '>'
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host.find('.') == std::string::npos || host == "localhost" ||
         host.ends_with(".localhost") || host.ends_with(".localdomain") || host.ends_with(".local");
}

bool isHomepage(const std::string& value) {
  static const std::regex kURL(R"(^https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[^ "<>\\]*)?$)");
  return std::regex_match(value, kURL);
}

// Debian's upstream version without an epoch or a revision: a digit, then letters, digits and
// . + ~ (a '-' would start a revision, a ':' end an epoch).
bool isUpstreamVersion(const std::string& v, bool startsWithDigit) {
  if (v.empty() || v.size() > kMaxVersionBytes) return false;
  if (startsWithDigit ? !std::isdigit(static_cast<unsigned char>(v.front()))
                      : !std::isalnum(static_cast<unsigned char>(v.front())))
    return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '~';
  });
}

}  // namespace

bool BundlePackage::isPackageName(const std::string& name) {
  if (name.size() < 2 || !(std::islower(static_cast<unsigned char>(name.front())) ||
                           std::isdigit(static_cast<unsigned char>(name.front()))))
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return std::islower(u) || std::isdigit(u) || c == '+' || c == '-' || c == '.';
  });
}

Result<std::string> BundlePackage::debianVersion(const json& shortVersion, const json& build) {
  using R = Result<std::string>;
  const char* kHow =
      " cannot be ordered by Debian (a digit, then letters, digits and . + ~; "
      "write 1.0~beta1 for a pre-release)";
  if (shortVersion.is_null())
    return R::failure("CFBundleShortVersionString: missing (the app's version, like 1.0.0)");
  if (!shortVersion.is_string()) return R::failure("CFBundleShortVersionString: not a string");
  const auto& version = shortVersion.get_ref<const std::string&>();
  if (!isUpstreamVersion(version, true))
    return R::failure("CFBundleShortVersionString: " + quotedValue(version) + kHow);
  if (build.is_null()) return R::success(version);
  if (!build.is_string()) return R::failure("CFBundleVersion: not a string");
  const auto& number = build.get_ref<const std::string&>();
  if (!isUpstreamVersion(number, false))
    return R::failure("CFBundleVersion: " + quotedValue(number) + kHow);
  if (number == version) return R::success(version);
  if (number.starts_with(version + ".")) return R::success(number);
  if (version.size() + 1 + number.size() > kMaxVersionBytes)
    return R::failure("CFBundleVersion: " + quotedValue(number) +
                      " makes the version longer than " + std::to_string(kMaxVersionBytes) +
                      " bytes");
  return R::success(version + "+" + number);
}

Result<BundlePackage> BundlePackage::fromPlists(const json& info, const json& settings) {
  using R = Result<BundlePackage>;
  if (!info.is_object()) return R::failure("Info.plist: not a property-list dictionary");
  BundlePackage p;
  auto id = bundleIdentifier(info);
  if (!id) return R::failure(id.error());
  p.id = id.take();
  auto name = packageName(info, settings, p.id);
  if (!name) return R::failure(name.error());
  p.name = name.take();
  auto version = debianVersion(info.value("CFBundleShortVersionString", json()),
                               info.value("CFBundleVersion", json()));
  if (!version) return R::failure(version.error());
  p.version = version.take();
  auto shownName = bundleName(info);
  if (!shownName) return R::failure(shownName.error());
  p.displayName = shownName.take();

  std::string defaultSummary = "mobile web app " + p.displayName + " in a window of its own";
  if (characterCount(defaultSummary) > kMaxSummaryCharacters)
    defaultSummary = "a mobile web app in a window of its own";
  auto summary = optionalText(info, settings, kSummaryKey, kMaxSummaryCharacters * 4,
                              std::move(defaultSummary));
  if (!summary) return R::failure(summary.error());
  p.summary = summary.take();
  if (characterCount(p.summary) > kMaxSummaryCharacters)
    return R::failure(std::string(kSummaryKey) + ": " + quotedValue(p.summary) +
                      " is longer than " + std::to_string(kMaxSummaryCharacters) + " characters");
  auto description = optionalText(
      info, settings, kDescriptionKey, kMaxDescriptionBytes,
      p.displayName + " " + p.version +
          ", a mobile web app made with Corvel. It runs in a window of its own, with Chromium as "
          "its web view, and starts from the desktop's menu or by the URL schemes it declares.",
      true);
  if (!description) return R::failure(description.error());
  p.description = trimmedLines(description.take());

  auto maintainer = packagingKey(info, settings, kMaintainerKey);
  if (!maintainer) return R::failure(maintainer.error());
  if (!maintainer->has_value())
    return R::failure(std::string(kMaintainerKey) +
                      ": missing (Debian needs the package's maintainer, as \"Name <address>\")");
  p.maintainer = **maintainer;
  if (auto problem = textProblem(p.maintainer, kMaxMaintainerBytes))
    return R::failure(std::string(kMaintainerKey) + ": " + quotedValue(p.maintainer) + " " +
                      *problem);
  if (!isMaintainer(p.maintainer))
    return R::failure(std::string(kMaintainerKey) + ": " + quotedValue(p.maintainer) +
                      " is not \"Name <address>\"");
  if (isLocalMailHost(p.maintainer))
    return R::failure(std::string(kMaintainerKey) + ": " + quotedValue(p.maintainer) +
                      " has an address that no mail reaches from elsewhere");

  auto homepage = packagingKey(info, settings, kHomepageKey);
  if (!homepage) return R::failure(homepage.error());
  if (homepage->has_value()) {
    p.homepage = **homepage;
    if (p.homepage.size() > kMaxHomepageBytes || hasControl(p.homepage) || !isHomepage(p.homepage))
      return R::failure(std::string(kHomepageKey) + ": " + quotedValue(p.homepage) +
                        " is not an http or https URL");
  }

  p.iconFile = BundleIcon::fileName(info);
  if (p.iconFile.find('/') != std::string::npos || p.iconFile == "." || p.iconFile == ".." ||
      hasControl(p.iconFile) || !isValidText(p.iconFile) || p.iconFile.size() > 255)
    return R::failure("CFBundleIconFile: " + quotedValue(p.iconFile) +
                      " is not the name of a file in the bundle's folder");
  return R::success(std::move(p));
}
