#include "host/install/PackageIcons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "host/BundleIcon.h"

namespace {

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// BundleIcon's ARGB values (after the width and the height) as a pixbuf of its own.
Pixbuf fromARGB(const std::vector<unsigned long>& icon) {
  const int width = static_cast<int>(icon[0]), height = static_cast<int>(icon[1]);
  Pixbuf pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
  if (!pixbuf) return nullptr;
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  for (int y = 0; y < height; ++y) {
    guchar* p = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += 4) {
      unsigned long v = icon[2 + static_cast<std::size_t>(y) * width + x];
      p[0] = static_cast<guchar>(v >> 16);
      p[1] = static_cast<guchar>(v >> 8);
      p[2] = static_cast<guchar>(v);
      p[3] = static_cast<guchar>(v >> 24);
    }
  }
  return pixbuf;
}

}  // namespace

const std::vector<int>& PackageIcons::sizes() {
  static const std::vector<int> kSizes = {16, 24, 32, 48, 64, 128, 256, 512};
  return kSizes;
}

std::optional<std::string> PackageIcons::write(const std::filesystem::path& bundle,
                                               const nlohmann::json& info, const std::string& id,
                                               const std::filesystem::path& folder) {
  const std::string name = BundleIcon::fileName(info);
  auto icon = BundleIcon::load(bundle, info);
  if (!icon) return "CFBundleIconFile: " + icon.error();
  if (icon.value()[0] != icon.value()[1])
    return "CFBundleIconFile: the icon " + name + " is " + std::to_string(icon.value()[0]) + "x" +
           std::to_string(icon.value()[1]) + " pixels; an app's icon is square";
  Pixbuf source = fromARGB(icon.value());
  if (!source) return "CFBundleIconFile: no memory for the icon " + name;
  for (int size : sizes()) {
    const auto n = std::to_string(size);
    const auto dir = folder / (n + "x" + n) / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return "cannot make the folder " + dir.string() + ": " + ec.message();
    Pixbuf scaled(gdk_pixbuf_scale_simple(source.get(), size, size, GDK_INTERP_HYPER));
    if (!scaled) return "cannot scale the icon " + name + " to " + n + " pixels";
    GError* error = nullptr;
    const auto file = dir / (id + ".png");
    if (!gdk_pixbuf_save(scaled.get(), file.c_str(), "png", &error, nullptr)) {
      std::string why = error ? error->message : "no reason given";
      g_clear_error(&error);
      return "cannot write " + file.string() + ": " + why;
    }
  }
  return std::nullopt;
}
