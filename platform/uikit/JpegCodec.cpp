#include "platform/uikit/JpegCodec.h"

#include <turbojpeg.h>

#include <climits>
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
  DecodedImage out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  if (tjDecompress2(tj, bytes, static_cast<unsigned long>(length), out.rgba.data(), width, 0,
                    height, TJPF_RGBA, TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0) {
    // A truncated stream is a warning for TurboJPEG (the rest is grey); we treat it as damage.
    error = std::string("jpeg: ") + tjGetErrorStr2(tj);
    tDecompressor.reset();
    return std::nullopt;
  }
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
