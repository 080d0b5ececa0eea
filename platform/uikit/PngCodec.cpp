/*
 * Turns PNG bytes into an RGBA8 picture, or returns nothing and puts a text in error. The order
 * matters: limits are set before the buffer is attached, the header is checked against them, and
 * only then is memory taken for the pixels. Each failure returns early, and the unique_ptr frees
 * the context on every path.
 */
#include "platform/uikit/PngCodec.h"

#include <spng.h>

#include <memory>

namespace {

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

}  // namespace

std::optional<DecodedImage> PngCodec::decode(const std::uint8_t* bytes, std::size_t length,
                                             const ImageLimits& limits, std::string& error) {
  std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
  if (!ctx) {
    error = "png: no decoder";
    return std::nullopt;
  }
  spng_set_image_limits(ctx.get(), limits.maxSide, limits.maxSide);
  // Text and other ancillary chunks are of no use here; cap what they may cost.
  spng_set_chunk_limits(ctx.get(), 1u << 20, 8u << 20);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (int rc = spng_set_png_buffer(ctx.get(), bytes, length); rc != 0) {
    error = std::string("png: ") + spng_strerror(rc);
    return std::nullopt;
  }
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) {
    error = std::string("png: ") + spng_strerror(rc);
    return std::nullopt;
  }
  if (!limits.allows(ihdr.width, ihdr.height)) {
    error = "png: size out of limits";
    return std::nullopt;
  }
  std::size_t size = 0;
  // RGBA8 takes four bytes a pixel, so 3 by 2 gives 24.
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); rc != 0) {
    error = std::string("png: ") + spng_strerror(rc);
    return std::nullopt;
  }
  DecodedImage out;
  out.width = ihdr.width;
  out.height = ihdr.height;
  spng_trns trns{};
  // A palette or plain colour picture has no alpha channel but can mark transparency in a tRNS
  // chunk, so finding one counts as alpha too.
  out.hasAlpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                 ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                 spng_get_trns(ctx.get(), &trns) == 0;
  out.rgba.resize(size);
  // Without SPNG_DECODE_TRNS, pixels made transparent by tRNS would come out opaque.
  if (int rc =
          spng_decode_image(ctx.get(), out.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      rc != 0) {
    error = std::string("png: ") + spng_strerror(rc);
    return std::nullopt;
  }
  return out;
}
