/*
 * Decodes a TIFF held in memory into RGBA8 with straight alpha. Source is the file handle given to
 * libtiff, and the callbacks read and seek in it without owning the bytes. decode puts the
 * allocation cap and message handlers in the open options, opens the file, checks its declared
 * size, has libtiff render packed 32-bit pixels, then unpacks these into bytes. A failure returns
 * nothing, with a text in error.
 */
#include "platform/uikit/TiffCodec.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct Source {
  const std::uint8_t* bytes;
  std::size_t length;
  std::size_t offset = 0;
};

// Gives what is left when less remains than wanted: at offset 90 of 100, a request for 20 copies
// 10 and the next one returns 0.
tmsize_t readProc(thandle_t handle, void* into, tmsize_t wanted) {
  auto* s = static_cast<Source*>(handle);
  if (wanted <= 0 || s->offset >= s->length) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(wanted), s->length - s->offset);
  std::memcpy(into, s->bytes + s->offset, n);
  s->offset += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) {
  return -1;
}

// With SEEK_SET the base stays 0. In 100 bytes, a seek to 150 returns 150 but parks the offset at
// 100, so the offset never passes the length.
toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<Source*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = s->offset;
  if (whence == SEEK_END) base = s->length;
  const std::uint64_t target = base + offset;
  if (target < base) return static_cast<toff_t>(-1);  // wrapped
  // Seeking past the end is allowed; reads there return nothing.
  s->offset = static_cast<std::size_t>(std::min<std::uint64_t>(target, s->length));
  return static_cast<toff_t>(target);
}

int closeProc(thandle_t) {
  return 0;
}
toff_t sizeProc(thandle_t handle) {
  return static_cast<Source*>(handle)->length;
}
// Zero says the source cannot be mapped, which leaves libtiff to read through readProc.
int mapProc(thandle_t, void**, toff_t*) {
  return 0;
}
void unmapProc(thandle_t, void*, toff_t) {}

// A non-zero result tells libtiff the message is dealt with, so its global handler is not called
// as well.
int swallow(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

}  // namespace

std::optional<DecodedImage> TiffCodec::decode(const std::uint8_t* bytes, std::size_t length,
                                              const ImageLimits& limits, std::string& error) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) {
    error = "tiff: no decoder";
    return std::nullopt;
  }
  // Strips and tiles of a hostile file can claim any size; no single buffer above the pixel
  // budget is legitimate.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                      static_cast<tmsize_t>(limits.maxPixels * 4 + (1u << 20)));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), swallow, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), swallow, nullptr);

  // Declared before tif so that it outlives it: libtiff holds a pointer to it until the close.
  Source source{bytes, length};
  std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("memory", "rm", &source, readProc,
                                                         writeProc, seekProc, closeProc, sizeProc,
                                                         mapProc, unmapProc, options.get()));
  if (!tif) {
    error = "tiff: damaged header";
    return std::nullopt;
  }
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  if (!limits.allows(width, height)) {
    error = "tiff: size out of limits";
    return std::nullopt;
  }
  std::uint16_t extraCount = 0;
  std::uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);

  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::vector<std::uint32_t> raster(pixels);
  // The last argument makes libtiff stop at the first error, so a damaged picture is refused
  // rather than returned half filled.
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
    error = "tiff: damaged pixels";
    return std::nullopt;
  }
  DecodedImage out;
  out.width = width;
  out.height = height;
  out.hasAlpha = extraCount > 0;
  out.rgba.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t p = raster[i];
    std::uint8_t* o = &out.rgba[i * 4];
    const std::uint32_t a = TIFFGetA(p);
    std::uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
    // The RGBA interface hands back premultiplied colour; our images carry straight alpha.
    if (out.hasAlpha && a != 0 && a != 255) {
      // Adding a / 2 rounds to nearest: r 50 at a 100 gives 12800 / 100 = 128. The clamp catches
      // colour above its alpha: r 101 gives 258, cut to 255. Alpha 0 stays out of this branch
      // because it would divide by zero.
      r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
      g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
      b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
    }
    o[0] = static_cast<std::uint8_t>(r);
    o[1] = static_cast<std::uint8_t>(g);
    o[2] = static_cast<std::uint8_t>(b);
    o[3] = static_cast<std::uint8_t>(a);
  }
  return out;
}
