#include "host/install/PackageFiles.h"

#include <gio/gio.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "host/install/DesktopEntry.h"
#include "host/install/PackageIcons.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace {

bool packableName(const std::string& name) {
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // dpkg's file lists are one name a line; a backslash is its escape.
    if (u < 0x20 || u == 0x7f || c == '\\') return false;
  }
  return true;
}

// The date of the changelog's entry: $SOURCE_DATE_EPOCH when set (a reproducible build's), else
// now; in the form Debian's changelog takes (or as `format` says).
std::string changelogDate(const char* format = "%a, %d %b %Y %H:%M:%S +0000") {
  std::time_t when = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    char* end = nullptr;
    long long v = std::strtoll(epoch, &end, 10);
    if (end && *end == '\0' && v >= 0) when = static_cast<std::time_t>(v);
  }
  std::tm tm{};
  gmtime_r(&when, &tm);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

std::string copyright(const BundlePackage& p, const std::string& year) {
  std::string text = p.displayName + " (the Debian package " + p.name + "), packaged by " +
                     p.maintainer + ".\n\nCopyright " + year + " " +
                     p.maintainer.substr(0, p.maintainer.find(" <")) + "\n";
  if (!p.homepage.empty()) text += "Homepage: " + p.homepage + "\n";
  text +=
      "\nThe app's bundle (its web content, icon and settings) is its maker's, under the terms\n"
      "the maker gives it. The program that runs it, Corvel, is a hybrid app host.\n";
  return text;
}

std::string changelog(const BundlePackage& p) {
  return p.name + " (" + p.version + ") unstable; urgency=medium\n\n  * " + p.displayName + " " +
         p.version + ", packaged from its bundle.\n\n -- " + p.maintainer + "  " + changelogDate() +
         "\n";
}

// Text as roff reads it in a manual page: its escapes and its control lines made plain.
std::string roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    lineStart = c == '\n';
  }
  return out;
}

// The command's manual page: what it is, and where its options are told.
std::string manualPage(const BundlePackage& p) {
  const std::string name = roff(p.name);
  return ".TH \"" + name + "\" 1 \"" + changelogDate("%Y-%m-%d") + "\" \"" + roff(p.version) +
         "\" \"" + roff(p.displayName) + "\"\n.SH NAME\n" + name + " \\- " + roff(p.summary) +
         "\n.SH SYNOPSIS\n.B " + name + "\n[\\fB\\-\\-desktop\\fR] [\\fIURL\\fR]\n.br\n.B " + name +
         "\n\\fB\\-\\-help\\fR\n.SH DESCRIPTION\n" + roff(p.description) +
         "\n.PP\nWith \\fB\\-\\-desktop\\fR (as the desktop's menu starts it) the app runs in a "
         "window of its own, a single instance that takes the URLs it is given. Without it, it "
         "runs "
         "on a simulated phone with a console; \\fB\\-\\-help\\fR lists the options.\n";
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// The text as a gzip file at the highest compression, without a name or a time in its header, as
// Debian wants a changelog and a manual page (`gzip -9n`).
std::optional<std::string> gzipped(const std::string& text) {
  std::unique_ptr<GZlibCompressor, GObjectUnref> compressor(
      g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9));
  std::string out;
  std::vector<char> buffer(64 * 1024);
  std::size_t at = 0;
  for (;;) {
    gsize read = 0, written = 0;
    GError* error = nullptr;
    auto result = g_converter_convert(G_CONVERTER(compressor.get()), text.data() + at,
                                      text.size() - at, buffer.data(), buffer.size(),
                                      G_CONVERTER_INPUT_AT_END, &read, &written, &error);
    if (result == G_CONVERTER_ERROR) {
      g_clear_error(&error);
      return std::nullopt;
    }
    at += read;
    out.append(buffer.data(), written);
    if (result == G_CONVERTER_FINISHED) return out;
  }
}

std::optional<std::string> writeGzipped(const fs::path& file, const std::string& text) {
  auto compressed = gzipped(text);
  if (!compressed || !ns::writeFileAtomically(file, *compressed))
    return "cannot write " + file.string();
  return std::nullopt;
}

std::optional<std::string> writeText(const fs::path& file, const std::string& text) {
  if (!ns::writeFileAtomically(file, text)) return "cannot write " + file.string();
  return std::nullopt;
}

std::optional<nlohmann::json> readPlist(const fs::path& file, bool required, std::string& why) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (required) why = file.filename().string() + ": missing from the bundle";
    return required ? std::nullopt : std::optional<nlohmann::json>(nlohmann::json());
  }
  auto list = PropertyList::readFile(file);
  if (!list || !list->is_object()) {
    why = file.filename().string() + ": not a property-list dictionary";
    return std::nullopt;
  }
  return list;
}

}  // namespace

std::string PackageFiles::cmakeLiteral(const std::string& value) {
  std::string equals;
  // The value with the closing bracket's first "]": a value that ends in "]" must not close early.
  while ((value + "]").find("]" + equals + "]") != std::string::npos) equals += "=";
  // A newline right after the opening bracket would be dropped: none starts a value here, but
  // one more is harmless where it would.
  const std::string lead = !value.empty() && value.front() == '\n' ? "\n" : "";
  return "[" + equals + "[" + lead + value + "]" + equals + "]";
}

std::string PackageFiles::cmakeValues(const BundlePackage& p, const std::string& bundle) {
  const std::pair<const char*, const std::string*> values[] = {
      {"CORVEL_BUNDLE_DIR", &bundle},
      {"CORVEL_APP_ID", &p.id},
      {"CORVEL_PACKAGE_NAME", &p.name},
      {"CORVEL_PACKAGE_VERSION", &p.version},
      {"CORVEL_APP_NAME", &p.displayName},
      {"CORVEL_PACKAGE_SUMMARY", &p.summary},
      {"CORVEL_PACKAGE_DESCRIPTION", &p.description},
      {"CORVEL_PACKAGE_MAINTAINER", &p.maintainer},
      {"CORVEL_PACKAGE_HOMEPAGE", &p.homepage},
  };
  std::string text = "# Written by corvel-package-files from the bundle; do not edit.\n";
  for (const auto& [name, value] : values)
    text += "set(" + std::string(name) + " " + cmakeLiteral(*value) + ")\n";
  return text;
}

std::optional<std::string> PackageFiles::checkContents(const fs::path& bundle) {
  std::error_code ec;
  if (!fs::is_directory(bundle, ec)) return bundle.string() + " is not a folder";
  std::size_t entries = 0;
  fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec), end;
  if (ec) return "cannot read the bundle " + bundle.string() + ": " + ec.message();
  for (; it != end; it.increment(ec)) {
    if (ec) return "cannot read the bundle " + bundle.string() + ": " + ec.message();
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    const std::string inBundle = path.lexically_relative(bundle).string();
    if (name.starts_with(".")) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (++entries > kMaxEntries)
      return "the bundle holds more than " + std::to_string(kMaxEntries) + " files and folders";
    if (!packableName(inBundle))
      return "the bundle's file " +
             nlohmann::json(inBundle).dump(-1, ' ', false,
                                           nlohmann::json::error_handler_t::replace) +
             " has a control character or a backslash in its name";
    auto status = it->symlink_status(ec);
    if (fs::is_symlink(status))
      return "the bundle's " + inBundle + " is a link; a package carries the file itself";
    if (!fs::is_regular_file(status) && !fs::is_directory(status))
      return "the bundle's " + inBundle + " is neither a file nor a folder";
  }
  return std::nullopt;
}

std::optional<std::string> PackageFiles::write(const fs::path& bundle, const fs::path& folder) {
  if (auto problem = checkContents(bundle)) return problem;
  std::string why;
  auto info = readPlist(bundle / "Info.plist", true, why);
  if (!info) return why;
  auto settings = readPlist(bundle / "Settings.plist", false, why);
  if (!settings) return why;
  auto package = BundlePackage::fromPlists(*info, *settings);
  if (!package) return package.error();
  const BundlePackage& p = package.value();

  if (auto problem = PackageIcons::write(bundle, *info, p.id, folder / "icons")) return problem;
  auto entry = DesktopEntry::fromInfo(*info, p.id, p.name);
  if (!entry) return "CFBundleDisplayName: missing (the name the menu shows; or CFBundleName)";
  if (auto problem = writeText(folder / "applications" / (p.id + ".desktop"), *entry))
    return problem;
  if (auto problem = writeText(folder / "doc" / "copyright", copyright(p, changelogDate("%Y"))))
    return problem;
  if (auto problem = writeGzipped(folder / "man" / (p.name + ".1.gz"), manualPage(p)))
    return problem;
  // The command, installed beside lib/<id>/ in bin/: a link the host resolves to find its files.
  std::error_code ec;
  fs::create_directories(folder / "bin", ec);
  if (!ec)
    fs::create_symlink(fs::path("..") / "lib" / p.id / "corvel", folder / "bin" / p.name, ec);
  if (ec) return "cannot write " + (folder / "bin" / p.name).string() + ": " + ec.message();
  if (auto problem = writeGzipped(folder / "doc" / "changelog.gz", changelog(p))) return problem;
  // Last: the install takes a folder with package.cmake as one that is whole.
  std::error_code ec2;
  const auto absolute = fs::absolute(bundle, ec2).lexically_normal();
  return writeText(folder / "package.cmake", cmakeValues(p, absolute.string()));
}
