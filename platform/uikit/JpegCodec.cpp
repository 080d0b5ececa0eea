#include "platform/uikit/JpegCodec.h"

#include <turbojpeg.h>

#include <climits>
#include <cstring>
#include <memory>

namespace {

struct Handle {
  tjhandle handle = nullptr;
  explicit Handle(tjhandle h) : handle(h) {}
  ~Handle() {
    if (handle) tjDestroy(handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// A handle that failed on damaged input can stay stuck in that state, so a failure retires it
// and the thread's next call starts from a fresh one.
thread_local std::unique_ptr<Handle> tDecompressor;
thread_local std::unique_ptr<Handle> tCompressor;

tjhandle decompressor() {
  if (!tDecompressor) tDecompressor = std::make_unique<Handle>(tjInitDecompress());
  return tDecompressor->handle;
}

tjhandle compressor() {
  if (!tCompressor) tCompressor = std::make_unique<Handle>(tjInitCompress());
  return tCompressor->handle;
}

// Whether the header carries an Adobe APP14 segment. Writers that put one there store CMYK and
// YCCK inks inverted (0 is full ink), and readers follow them; without it the values are inks.
bool hasAdobeSegment(const std::uint8_t* bytes, std::size_t length) {
  std::size_t i = 2;  // past SOI
  while (i + 4 <= length) {
    if (bytes[i] != 0xFF) return false;
    const std::uint8_t marker = bytes[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return false;  // scan data or the end: no more headers
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    const std::size_t segment = (static_cast<std::size_t>(bytes[i + 2]) << 8) | bytes[i + 3];
    if (segment < 2) return false;
    if (marker == 0xEE && segment >= 2 + 5 && i + 4 + 5 <= length &&
        std::memcmp(bytes + i + 4, "Adobe", 5) == 0) {
      return true;
    }
    i += 2 + segment;
  }
  return false;
}

// One ink over white, by multiplication, as print previews do: full C gives no red, and so on.
void cmykToRgba(std::vector<std::uint8_t>& pixels, bool inverted) {
  auto scale = [](unsigned a, unsigned b) {
    return static_cast<std::uint8_t>((a * b + 127) / 255);
  };
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    unsigned c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    pixels[i] = scale(c, k);
    pixels[i + 1] = scale(m, k);
    pixels[i + 2] = scale(y, k);
    pixels[i + 3] = 0xFF;
  }
}

}  // namespace

std::optional<DecodedImage> JpegCodec::decode(const std::uint8_t* bytes, std::size_t length,
                                              const ImageLimits& limits, std::string& error) {
  tjhandle tj = decompressor();
  if (!tj || length > ULONG_MAX) {
    error = "jpeg: no decoder";
    return std::nullopt;
  }
  // The header call can succeed on a stream without a frame header and leave these untouched.
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, bytes, static_cast<unsigned long>(length), &width, &height,
                          &subsampling, &colorspace) != 0) {
    error = std::string("jpeg: ") + tjGetErrorStr2(tj);
    tDecompressor.reset();
    return std::nullopt;
  }
  if (width <= 0 || height <= 0 ||
      !limits.allows(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
    error = "jpeg: size out of limits";
    return std::nullopt;
  }
  // Four-channel pictures come out as inks (TurboJPEG turns YCCK into CMYK) and are turned into
  // RGB here; TurboJPEG cannot give RGB for them directly.
  const bool inks = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  DecodedImage out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // A progressive picture may have any number of scans, each a full pass over the coefficients:
  // a small file of thousands of scans costs minutes. LIMITSCANS refuses more than 500.
  const int flags = TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  if (tjDecompress2(tj, bytes, static_cast<unsigned long>(length), out.rgba.data(), width, 0,
                    height, inks ? TJPF_CMYK : TJPF_RGBA, flags) != 0) {
    // A truncated stream is a warning for TurboJPEG (the rest is grey); we treat it as damage.
    error = std::string("jpeg: ") + tjGetErrorStr2(tj);
    tDecompressor.reset();
    return std::nullopt;
  }
  if (inks) cmykToRgba(out.rgba, hasAdobeSegment(bytes, length));
  return out;
}

std::optional<std::vector<std::uint8_t>> JpegCodec::encode(const std::uint8_t* rgba,
                                                           std::uint32_t width,
                                                           std::uint32_t height, int quality) {
  tjhandle tj = compressor();
  if (!tj || width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX) {
    return std::nullopt;
  }
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int sampling = quality >= 90 ? TJSAMP_444 : TJSAMP_420;
  const int rc = tjCompress2(tj, rgba, static_cast<int>(width), 0, static_cast<int>(height),
                             TJPF_RGBA, &buffer, &size, sampling, quality, TJFLAG_ACCURATEDCT);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, tjFree);
  if (rc != 0 || !buffer) {
    tCompressor.reset();
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(buffer, buffer + size);
}
