#include "host/BundleIcon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <iterator>
#include <system_error>

#include "platform/foundation/Files.h"

namespace {

// The default when Info.plist names no icon: what the install's desktop icons are made from.
constexpr const char* kDefaultIcon = "Icon.png";
// A file name, not a path; longer than any file system takes.
constexpr std::size_t kMaxNameBytes = 255;
// Fed to the decoder in pieces, so that an image whose header already says it is too large is
// given up before its pixels are decoded.
constexpr std::size_t kChunkBytes = 4 * 1024;

std::string lastString(const nlohmann::json& list) {
  if (!list.is_array()) return {};
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  return {};
}

bool plainName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxNameBytes && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

struct Decoding {
  int width = 0, height = 0;
  bool tooLarge = false;
};

void sizePrepared(GdkPixbufLoader*, int width, int height, gpointer data) {
  auto* decoding = static_cast<Decoding*>(data);
  decoding->width = width;
  decoding->height = height;
  decoding->tooLarge = width > BundleIcon::kMaxSide || height > BundleIcon::kMaxSide;
}

// A PNG ends with its IEND chunk (no data, then its CRC). The decoder makes a partial image of a
// file cut short without a word, so the end is checked here.
bool endsWithIEND(const std::vector<std::uint8_t>& png) {
  static const std::uint8_t kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  return png.size() >= sizeof kEnd &&
         std::equal(std::begin(kEnd), std::end(kEnd), png.end() - sizeof kEnd);
}

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

std::string BundleIcon::fileName(const nlohmann::json& info) {
  if (!info.is_object()) return kDefaultIcon;
  std::string name;
  if (auto file = info.find("CFBundleIconFile"); file != info.end() && file->is_string())
    name = file->get<std::string>();
  if (name.empty()) {
    auto icons = info.find("CFBundleIcons");
    if (icons != info.end() && icons->is_object()) {
      auto primary = icons->find("CFBundlePrimaryIcon");
      if (primary != icons->end() && primary->is_object())
        name = lastString(primary->value("CFBundleIconFiles", nlohmann::json()));
    }
  }
  if (name.empty()) name = lastString(info.value("CFBundleIconFiles", nlohmann::json()));
  if (name.empty()) return kDefaultIcon;
  // Info.plist may name the icon without its extension.
  if (name.find('.') == std::string::npos) name += ".png";
  return name;
}

Result<std::vector<std::uint8_t>> BundleIcon::readFile(const std::filesystem::path& bundle,
                                                       const nlohmann::json& info) {
  using R = Result<std::vector<std::uint8_t>>;
  const std::string name = fileName(info);
  if (!plainName(name)) return R::failure("the icon's name is not a file in the bundle");
  const auto file = bundle / name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return R::failure("the bundle has no icon file " + name);
  auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxBytes)
    return R::failure("the icon " + name + " is larger than " + std::to_string(kMaxBytes) +
                      " bytes");
  auto bytes = ns::readFileBytes(file, kMaxBytes);
  if (!bytes) return R::failure("cannot read the icon " + name);
  return R::success(std::move(*bytes));
}

Result<std::vector<unsigned long>> BundleIcon::load(const std::filesystem::path& bundle,
                                                    const nlohmann::json& info) {
  using R = Result<std::vector<unsigned long>>;
  auto bytes = readFile(bundle, info);
  if (!bytes) return R::failure(bytes.error());
  auto decoded = decode(*bytes);
  if (!decoded) return R::failure("the icon " + fileName(info) + ": " + decoded.error());
  return decoded;
}

Result<std::vector<unsigned long>> BundleIcon::decode(const std::vector<std::uint8_t>& png) {
  using R = Result<std::vector<unsigned long>>;
  if (png.size() > kMaxBytes)
    return R::failure("larger than " + std::to_string(kMaxBytes) + " bytes");
  // PNG only: the bundle's icon is one, and no other decoder is offered the maker's bytes.
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (!loader) {
    std::string why = error ? error->message : "no PNG decoder";
    g_clear_error(&error);
    return R::failure(why);
  }
  Decoding decoding;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(sizePrepared), &decoding);
  bool written = true;
  for (std::size_t at = 0; at < png.size() && written && !decoding.tooLarge; at += kChunkBytes) {
    std::size_t n = std::min(kChunkBytes, png.size() - at);
    written = gdk_pixbuf_loader_write(loader, png.data() + at, n, &error);
  }
  // Closing tells a file that never got to its pixels; one cut short among them is told by its
  // end (endsWithIEND).
  bool closed = gdk_pixbuf_loader_close(loader, written && !decoding.tooLarge ? &error : nullptr);
  std::string why;
  if (decoding.tooLarge)
    why = "an image of " + sizeText(decoding.width, decoding.height) + " pixels, more than " +
          std::to_string(kMaxSide) + " a side";
  else if (!written || !closed)
    why = std::string("not a PNG that decodes (") + (error ? error->message : "no image") + ")";
  else if (!endsWithIEND(png))
    why = "not a PNG that decodes (it ends before its IEND chunk)";
  g_clear_error(&error);
  GdkPixbuf* pixbuf = why.empty() ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (why.empty() && !pixbuf) why = "not a PNG that decodes (no image)";
  std::vector<unsigned long> icon;
  if (pixbuf) {
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < (alpha ? 4 : 3)) {
      why = "an image of " + sizeText(width, height) + " pixels that is not 8-bit RGB";
    } else {
      const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
      icon.reserve(2 + static_cast<std::size_t>(width) * height);
      icon.push_back(static_cast<unsigned long>(width));
      icon.push_back(static_cast<unsigned long>(height));
      for (int y = 0; y < height; ++y) {
        const guchar* p = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += channels) {
          unsigned long a = alpha ? p[3] : 0xff;
          icon.push_back(a << 24 | static_cast<unsigned long>(p[0]) << 16 |
                         static_cast<unsigned long>(p[1]) << 8 | p[2]);
        }
      }
    }
  }
  g_object_unref(loader);
  if (!why.empty()) return R::failure(why);
  return R::success(std::move(icon));
}
