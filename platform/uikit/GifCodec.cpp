/*
 * Feeds an in-memory GIF to giflib through a read callback and walks the records until the first
 * image descriptor. Graphics control extensions met on the way set the transparent index the frame
 * is then painted with. The canvas starts as zeroed RGBA and only opaque pixels are written into
 * it, so whatever the frame leaves out stays clear. A failed step sets the error text and returns
 * nothing.
 */
#include "platform/uikit/GifCodec.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Read position over bytes the caller owns; offset never passes length, so the subtraction in the
// callback cannot wrap.
struct Reader {
  const std::uint8_t* bytes;
  std::size_t length;
  std::size_t offset = 0;
};

// Near the end it returns fewer bytes than wanted: with 10 left and 16 wanted it copies 10, and
// the next call returns 0. giflib takes a short read as a failure, which is how truncated data is
// noticed.
int readFromMemory(GifFileType* gif, GifByteType* into, int wanted) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  if (wanted <= 0) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(wanted), reader->length - reader->offset);
  std::memcpy(into, reader->bytes + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

}  // namespace

std::optional<DecodedImage> GifCodec::decode(const std::uint8_t* bytes, std::size_t length,
                                             const ImageLimits& limits, std::string& error) {
  Reader reader{bytes, length};
  int openError = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&reader, readFromMemory, &openError));
  if (!gif) {
    // giflib has no text for codes it does not know and gives null, which must not be appended to
    // a string.
    error = std::string("gif: ") + (GifErrorString(openError) ? GifErrorString(openError) : "");
    return std::nullopt;
  }
  const auto canvasWidth = static_cast<std::uint64_t>(std::max(0, gif->SWidth));
  const auto canvasHeight = static_cast<std::uint64_t>(std::max(0, gif->SHeight));
  // The canvas memory depends on these header fields alone, so they are checked before it is
  // allocated.
  if (!limits.allows(canvasWidth, canvasHeight)) {
    error = "gif: size out of limits";
    return std::nullopt;
  }

  // Matches no pixel, since indices are unsigned bytes.
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
      error = "gif: damaged record";
      return std::nullopt;
    }
    if (type == TERMINATE_RECORD_TYPE) {
      error = "gif: no frame";
      return std::nullopt;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) {
        error = "gif: damaged extension";
        return std::nullopt;
      }
      // ext[0] holds the block length and the data follows it, so four bytes are needed to reach
      // ext[4]. Bit 0 of ext[1] tells whether that index applies; a later extension replaces an
      // earlier one.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        transparent = (ext[1] & 0x01) ? ext[4] : -1;
      }
      // The remaining sub-blocks must be consumed, or the next record type would be read from
      // inside this extension.
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) {
          error = "gif: damaged extension";
          return std::nullopt;
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
      error = "gif: damaged frame header";
      return std::nullopt;
    }
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!colors || desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) {
      error = "gif: bad frame";
      return std::nullopt;
    }
    // The frame is decoded whole even where the canvas clips it, so its area costs as much time
    // as a canvas of that size: the same limit holds for it.
    if (!limits.allows(static_cast<std::uint64_t>(desc.Width),
                       static_cast<std::uint64_t>(desc.Height))) {
      error = "gif: frame size out of limits";
      return std::nullopt;
    }

    DecodedImage out;
    out.width = static_cast<std::uint32_t>(canvasWidth);
    out.height = static_cast<std::uint32_t>(canvasHeight);
    out.rgba.assign(static_cast<std::size_t>(canvasWidth * canvasHeight * 4), 0);
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));

    auto putRow = [&](int row) {
      const std::int64_t y = static_cast<std::int64_t>(desc.Top) + row;
      if (y >= static_cast<std::int64_t>(canvasHeight)) return;
      for (int i = 0; i < desc.Width; ++i) {
        const std::int64_t x = static_cast<std::int64_t>(desc.Left) + i;
        if (x >= static_cast<std::int64_t>(canvasWidth)) break;
        const int index = line[static_cast<std::size_t>(i)];
        // A skipped pixel keeps the canvas's zero alpha; the second test also keeps the colour
        // lookup inside the table.
        if (index == transparent || index >= colors->ColorCount) continue;
        const GifColorType& c = colors->Colors[index];
        std::uint8_t* p = &out.rgba[static_cast<std::size_t>(
            (static_cast<std::uint64_t>(y) * canvasWidth + static_cast<std::uint64_t>(x)) * 4)];
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        p[3] = 0xFF;
      }
    };

    // Interlaced rows arrive in four passes. For a height of 10 they are 0 8, then 4, then 2 6,
    // then 1 3 5 7 9.
    static constexpr int kPassStart[] = {0, 4, 2, 1};
    static constexpr int kPassStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = desc.Interlace ? kPassStart[pass] : 0;
      const int step = desc.Interlace ? kPassStep[pass] : 1;
      for (int row = start; row < desc.Height; row += step) {
        // Rows below the canvas are read too, so damage there still fails the decode.
        if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) {
          error = "gif: damaged pixels";
          return std::nullopt;
        }
        putRow(row);
      }
    }
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) {
      if (out.rgba[i] != 0xFF) {
        out.hasAlpha = true;
        break;
      }
    }
    return out;
  }
}
