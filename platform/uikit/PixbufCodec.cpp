#include "platform/uikit/PixbufCodec.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

std::uint32_t le16(const std::uint8_t* p) {
  return p[0] | (p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
std::uint64_t magnitude(std::uint32_t v) {
  const auto s = static_cast<std::int32_t>(v);
  return s < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(s)) : v;
}

// What a DIB header (the one inside a BMP file, or an icon's entry) declares.
struct Dib {
  std::uint32_t headerSize = 0;
  std::uint64_t width = 0, height = 0;
  std::uint32_t bits = 0, compression = 0;
  std::uint64_t paletteBytes = 0;  // the colour table that follows the header
};

bool readDib(const std::uint8_t* p, std::size_t available, Dib& dib) {
  if (available < 4) return false;
  dib.headerSize = le32(p);
  if (dib.headerSize == 12) {
    if (available < 12) return false;
    dib.width = le16(p + 4);
    dib.height = le16(p + 6);
    dib.bits = le16(p + 10);
    dib.paletteBytes = dib.bits <= 8 ? (std::uint64_t{1} << dib.bits) * 3 : 0;
    return true;
  }
  // Only the sizes that headers come in: the loader takes memory for whatever size it is told
  // (4 GB for a header of 4 GB), and reads a colour count it then walks through from headers too
  // short to hold one (minutes for a 358-byte icon).
  switch (dib.headerSize) {
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      break;
    default:
      return false;
  }
  if (available < 16) return false;
  dib.width = magnitude(le32(p + 4));
  dib.height = magnitude(le32(p + 8));
  dib.bits = le16(p + 14);
  if (dib.headerSize < 40) {
    dib.paletteBytes = dib.bits <= 8 ? (std::uint64_t{1} << dib.bits) * 4 : 0;
    return true;
  }
  // A header that promises a compression field and a colour count must hold them.
  if (available < 36) return false;
  dib.compression = le32(p + 16);
  // The loader takes memory for as many colours as the header says, before it reads one; a
  // palette-based picture cannot use more than its pixels can name.
  const std::uint64_t colours = le32(p + 32);
  if (dib.bits <= 8 && colours > (std::uint64_t{1} << dib.bits)) return false;
  dib.paletteBytes = (colours != 0    ? colours
                      : dib.bits <= 8 ? std::uint64_t{1} << dib.bits
                                      : 0) *
                     4;
  return true;
}

bool declaredSizeAllowed(const std::uint8_t* bytes, std::size_t length, bool icon,
                         const ImageLimits& limits) {
  if (!icon) {
    Dib dib;
    if (length < 14 + 16 || !readDib(bytes + 14, length - 14, dib) ||
        !limits.allows(dib.width, dib.height))
      return false;
    // Whatever the header says is in the file must be there: the loader sizes its buffers from
    // these fields (a colour table of 4 GB, a gap up to a data offset of 4 GB) before it finds
    // the bytes missing.
    const std::uint64_t offset = le32(bytes + 10);
    if (offset > length || 14 + dib.headerSize + dib.paletteBytes > length) return false;
    // The loader shows a cut-off uncompressed file with its missing rows blank; we count it
    // as damaged, as the other formats do.
    if (dib.compression == 0 || dib.compression == 3) {
      const std::uint64_t stride = ((dib.width * dib.bits + 31) / 32) * 4;
      return offset + stride * dib.height <= length;
    }
    return true;
  }
  if (length < 6) return false;
  const std::uint32_t count = le16(bytes + 4);
  if (count == 0) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + static_cast<std::size_t>(i) * 16;
    if (entry + 16 > length) return false;
    const std::size_t size = le32(bytes + entry + 8);
    const std::size_t offset = le32(bytes + entry + 12);
    if (offset >= length || size > length - offset) return false;
    const std::uint8_t* image = bytes + offset;
    const std::size_t available = length - offset;
    std::uint64_t w = 0, h = 0;
    Dib dib;
    if (available >= 24 && std::memcmp(image, "\x89PNG", 4) == 0) {
      w = be32(image + 16);
      h = be32(image + 20);
    } else if (readDib(image, available, dib) && dib.headerSize + dib.paletteBytes <= available) {
      w = dib.width;
      h = dib.height / 2;  // an icon's DIB counts the mask rows too
    } else {
      return false;
    }
    if (!limits.allows(w, h)) return false;
  }
  return true;
}

struct Refusal {
  const ImageLimits* limits;
  bool refused = false;
};

void onSizePrepared(GdkPixbufLoader*, gint width, gint height, gpointer data) {
  auto* refusal = static_cast<Refusal*>(data);
  if (width <= 0 || height <= 0 ||
      !refusal->limits->allows(static_cast<std::uint64_t>(width),
                               static_cast<std::uint64_t>(height))) {
    refusal->refused = true;
  }
}

struct LoaderUnref {
  void operator()(GdkPixbufLoader* l) const {
    gdk_pixbuf_loader_close(l, nullptr);
    g_object_unref(l);
  }
};

}  // namespace

std::optional<DecodedImage> PixbufCodec::decode(const std::uint8_t* bytes, std::size_t length,
                                                const char* type, const ImageLimits& limits,
                                                std::string& error) {
  const bool icon = std::strcmp(type, "ico") == 0;
  if (!declaredSizeAllowed(bytes, length, icon, limits)) {
    error = std::string(type) + ": size out of limits or damaged header";
    return std::nullopt;
  }
  // One decode at a time: BMP and ICO are rare, and glib's allocator and locks are not ones the
  // thread checker can see, so serialising here keeps every use of the library ordered.
  static std::mutex glibMutex;
  std::lock_guard glibLock(glibMutex);
  GError* gerror = nullptr;
  std::unique_ptr<GdkPixbufLoader, LoaderUnref> loader(
      gdk_pixbuf_loader_new_with_type(type, &gerror));
  if (!loader) {
    error = std::string(type) + ": " + (gerror ? gerror->message : "no loader");
    if (gerror) g_error_free(gerror);
    return std::nullopt;
  }
  Refusal refusal{&limits};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &refusal);
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes, length, &gerror);
  if (gerror) g_clear_error(&gerror);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &gerror);
  if (gerror) {
    error = std::string(type) + ": " + gerror->message;
    g_clear_error(&gerror);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!written || !closed || refusal.refused || !pixbuf) {
    if (error.empty()) error = std::string(type) + ": damaged";
    return std::nullopt;
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      !limits.allows(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    error = std::string(type) + ": unsupported layout";
    return std::nullopt;
  }
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  DecodedImage out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf);
  out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    const guint8* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    std::uint8_t* o = &out.rgba[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4];
    for (int x = 0; x < width; ++x, row += channels, o += 4) {
      o[0] = row[0];
      o[1] = row[1];
      o[2] = row[2];
      o[3] = channels == 4 ? row[3] : 0xFF;
    }
  }
  return out;
}
