/*
 * Builds small images in memory from two computed patterns, a colour gradient and diagonal palette
 * bands, so a test can work out the expected colour of a pixel without a stored file. JPEG, PNG,
 * GIF and TIFF go through codec libraries, while BMP and ICO are assembled from little-endian
 * fields. The oversized variants mostly start from a tiny valid image and overwrite the size
 * fields in place, so they depend on the exact byte layout that the ordinary builders produce.
 * Failures that are detected throw std::runtime_error.
 */
#include "ImageFixtures.h"

#include <gif_lib.h>
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>
// clang-format on
#include <spng.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "platform/uikit/JpegCodec.h"

namespace fixtures {

namespace {

// Appends the low 16 bits, least significant byte first: 0x1234 becomes 34 12. Higher bits are
// dropped, which lets put32 pass its halves through here.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// Rows run top-down with no padding, so pixel (x, y) starts at byte (y * w + x) * 4. tiff()
// indexes the result by that rule.
Bytes rgbaPixels(std::uint32_t w, std::uint32_t h, bool alpha) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto p = pixelAt(x, y, alpha);
      out.insert(out.end(), {p.r, p.g, p.b, p.a});
    }
  return out;
}

// A DIB of 32-bit BGRA rows, bottom-up, as BMP files and icons carry them.
Bytes dibPixels(std::uint32_t w, std::uint32_t h, int bitsPerPixel) {
  Bytes out;
  // Rows are padded to a multiple of four bytes. At 24 bits, a width of 5 gives 15 bytes and a
  // stride of 16; at 32 bits no padding is needed.
  const std::size_t stride =
      ((static_cast<std::size_t>(w) * bitsPerPixel / 8) + 3) & ~std::size_t{3};
  for (std::uint32_t row = 0; row < h; ++row) {
    // The first stored row is the bottom one: with h = 4, row 0 takes y = 3.
    const std::uint32_t y = h - 1 - row;
    const std::size_t start = out.size();
    for (std::uint32_t x = 0; x < w; ++x) {
      auto p = pixelAt(x, y, false);
      out.insert(out.end(), {p.b, p.g, p.r});
      if (bitsPerPixel == 32) out.push_back(0xFF);
    }
    out.resize(start + stride, 0);
  }
  return out;
}

// Writes exactly 40 bytes, which bmpBomb() and icoBomb() rely on when they copy a new header over
// an old one. The height is the stored value, so icon callers pass it already doubled.
void infoHeader(Bytes& b, std::int32_t w, std::int32_t h, int bitsPerPixel,
                std::uint32_t imageSize) {
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(w));
  put32(b, static_cast<std::uint32_t>(h));
  put16(b, 1);
  put16(b, static_cast<std::uint32_t>(bitsPerPixel));
  put32(b, 0);  // uncompressed
  put32(b, imageSize);
  put32(b, 2835);
  put32(b, 2835);
  put32(b, 0);
  put32(b, 0);
}

// Output callback for giflib. UserData is the Bytes pointer given to EGifOpen, which must outlive
// the GIF handle, and returning n reports that the whole chunk was taken.
int gifWrite(GifFileType* gif, const GifByteType* bytes, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + n);
  return n;
}

}  // namespace

// Red follows x and green follows y, both reaching 255 at 63: x = 32 gives 8160 / 63 = 129. At 64
// the value wraps to 3, so the gradient is smooth only within 64 pixels. With alpha, columns 0 to
// 7 are clear, 8 to 15 half transparent and the rest opaque.
Rgba pixelAt(std::uint32_t x, std::uint32_t y, bool withAlpha) {
  // Smooth gradients survive lossy coding well enough to compare within a small tolerance.
  return {static_cast<std::uint8_t>((x * 255) / 63 % 256),
          static_cast<std::uint8_t>((y * 255) / 63 % 256), static_cast<std::uint8_t>(128),
          static_cast<std::uint8_t>(!withAlpha ? 255
                                    : x < 8    ? 0
                                    : x < 16   ? 128
                                               : 255)};
}

Bytes jpeg(std::uint32_t width, std::uint32_t height, int quality) {
  auto pixels = rgbaPixels(width, height, false);
  auto out = JpegCodec::encode(pixels.data(), width, height, quality);
  if (!out) throw std::runtime_error("jpeg fixture");
  return *out;
}

Bytes png(std::uint32_t width, std::uint32_t height, bool withAlpha) {
  auto pixels = rgbaPixels(width, height, withAlpha);
  // The unique_ptr frees the context on the throwing paths as well.
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  // The file has an alpha channel even when withAlpha is false; its samples are then 255.
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  // SPNG_FMT_PNG says the pixels are already laid out as the header declares, and finalizing
  // writes the end chunk that makes the buffer a complete file.
  if (spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG,
                        SPNG_ENCODE_FINALIZE) != 0)
    throw std::runtime_error("png fixture");
  std::size_t size = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &size, &error);
  if (!buffer) throw std::runtime_error("png fixture buffer");
  Bytes out(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
  // spng_get_png_buffer hands ownership to the caller, so the bytes are copied first and the C
  // allocation is then released with free.
  std::free(buffer);
  return out;
}

// Bands are four pixels wide and move on by one index every three rows. Pixel (10, 7) gives 2 + 2
// = 4.
std::uint8_t gifBandIndex(std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint8_t>(((x / 4) + (y / 3)) % 8);
}

// Meant for indices 0 to 7, for which the products fit a byte: index 3 gives red 96, green 159 and
// blue 200.
Rgba gifPalette(std::uint8_t index) {
  return {static_cast<std::uint8_t>(index * 32), static_cast<std::uint8_t>(255 - index * 32),
          static_cast<std::uint8_t>((index % 2) * 200), 255};
}

Bytes gif(std::uint32_t width, std::uint32_t height, bool interlaced, bool transparentIndex0) {
  Bytes out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, gifWrite, &error);
  if (!g) throw std::runtime_error("gif fixture");
  GifColorType colors[8];
  for (std::uint8_t i = 0; i < 8; ++i) {
    auto c = gifPalette(i);
    colors[i] = {c.r, c.g, c.b};
  }
  ColorMapObject* map = GifMakeMapObject(8, colors);
  // Selects GIF89a, the version that defines the graphic control extension used for transparency.
  // That extension must precede the image it applies to.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, static_cast<int>(width), static_cast<int>(height), 3, 0, map);
  if (transparentIndex0) {
    GifByteType gce[4] = {0x01, 0, 0, 0};  // transparent colour flag, index 0
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  }
  EGifPutImageDesc(g, 0, 0, static_cast<int>(width), static_cast<int>(height), interlaced, nullptr);
  std::vector<GifPixelType> line(width);
  // giflib marks the image as interlaced but does not reorder lines, so they are supplied in pass
  // order. For a height of 8 that is rows 0, then 4, then 2 and 6, then 1, 3, 5 and 7.
  static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  const int passes = interlaced ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = interlaced ? kStart[pass] : 0, step = interlaced ? kStep[pass] : 1;
    for (std::uint32_t y = static_cast<std::uint32_t>(start); y < height;
         y += static_cast<std::uint32_t>(step)) {
      for (std::uint32_t x = 0; x < width; ++x) line[x] = gifBandIndex(x, y);
      EGifPutLine(g, line.data(), static_cast<int>(width));
    }
  }
  // Closing writes the trailer through gifWrite, so `out` is complete only after this call. The
  // screen descriptor took its own copy of the colour map, which leaves ours to free.
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return out;
}

Bytes gifFrameOverCanvas(std::uint16_t canvasWidth, std::uint16_t canvasHeight,
                         std::uint16_t frameWidth, std::uint16_t frameHeight) {
  Bytes out = gif(frameWidth, frameHeight, false, false);
  // The logical screen's size follows the signature; the frame keeps its own.
  out[6] = static_cast<std::uint8_t>(canvasWidth);
  out[7] = static_cast<std::uint8_t>(canvasWidth >> 8);
  out[8] = static_cast<std::uint8_t>(canvasHeight);
  out[9] = static_cast<std::uint8_t>(canvasHeight >> 8);
  return out;
}

namespace {

// Owns a libjpeg compressor and its memory output. The compressor holds pointers to the errors,
// buffer and size members, so the object must stay where it was built and copying is disabled.
struct JpegWriter {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  JpegWriter() {
    // The error manager is installed before the compressor is created, because creation can itself
    // report an error. The default error_exit would end the whole test process.
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr) { throw std::runtime_error("jpeg fixture"); };
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
  }
  ~JpegWriter() {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  // Call after jpeg_start_compress. The library advances next_scanline, which drives the loop, and
  // rowBytes must equal the width times the input components.
  Bytes write(const Bytes& samples, std::size_t rowBytes) {
    while (cinfo.next_scanline < cinfo.image_height) {
      auto* row = const_cast<JSAMPLE*>(samples.data() + cinfo.next_scanline * rowBytes);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Finishing flushes the last bytes and sets the final buffer and size, so the copy has to come
    // afterwards.
    jpeg_finish_compress(&cinfo);
    return Bytes(buffer, buffer + size);
  }
};

}  // namespace

Bytes inkJpeg(InkJpeg kind) {
  constexpr std::uint32_t kSide = 32;
  Bytes samples;
  const bool inverted = kind != InkJpeg::Cmyk;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const bool right = x >= kSide / 2, bottom = y >= kSide / 2;
      std::uint8_t c = 0, m = 0, yellow = 0, k = 0;
      if (!bottom && !right) c = 255;
      if (!bottom && right) m = 255;
      if (bottom && !right) yellow = 255;
      if (bottom && right) c = 64, k = 128;
      // In the bottom right quadrant the plain form stores 64, 0, 0, 128 and the inverted one 191,
      // 255, 255, 127.
      for (std::uint8_t ink : {c, m, yellow, k})
        samples.push_back(inverted ? static_cast<std::uint8_t>(255 - ink) : ink);
    }
  }
  JpegWriter writer;
  auto& cinfo = writer.cinfo;
  cinfo.image_width = kSide;
  cinfo.image_height = kSide;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // The defaults depend on the input colour space, so that is set first. They also reset later
  // choices, so the colour space, marker and sampling settings follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, kind == InkJpeg::AdobeYcck ? JCS_YCCK : JCS_CMYK);
  // jpeg_set_colorspace turns the Adobe marker on for both colour spaces used here, so the plain
  // CMYK kind has to switch it off afterwards.
  cinfo.write_Adobe_marker = kind != InkJpeg::Cmyk;
  // Full resolution for the four channels keeps neighbouring quadrants from bleeding into each
  // other through subsampling.
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  return writer.write(samples, kSide * 4);
}

Bytes progressiveJpeg(int refinements) {
  constexpr std::uint32_t kSide = 16;
  Bytes samples;
  for (std::uint32_t y = 0; y < kSide; ++y)
    for (std::uint32_t x = 0; x < kSide; ++x)
      samples.push_back(static_cast<std::uint8_t>((x * 13 + y * 7) % 256));
  std::vector<jpeg_scan_info> scans;
  auto scan = [&](int ss, int se, int ah, int al) {
    jpeg_scan_info s{};
    s.comps_in_scan = 1;
    s.component_index[0] = 0;
    s.Ss = ss;
    s.Se = se;
    s.Ah = ah;
    s.Al = al;
    scans.push_back(s);
  };
  scan(0, 0, 0, 0);
  // Each coefficient starts without its lowest `refinements` bits, and each further scan adds one.
  // With 2, the (ah, al) pairs are (0, 2), (2, 1) and (1, 0), giving 1 + 63 * 3 = 190 scans.
  for (int k = 1; k < 64; ++k) {
    scan(k, k, 0, refinements);
    for (int a = refinements; a > 0; --a) scan(k, k, a, a - 1);
  }
  JpegWriter writer;
  auto& cinfo = writer.cinfo;
  cinfo.image_width = kSide;
  cinfo.image_height = kSide;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  // Set after jpeg_set_defaults, which clears the scan script. The library keeps this pointer, so
  // `scans` must stay alive and unchanged until writing ends.
  cinfo.scan_info = scans.data();
  cinfo.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&cinfo, TRUE);
  return writer.write(samples, kSide);
}

Bytes bmp(std::uint32_t width, std::uint32_t height) {
  Bytes pixels = dibPixels(width, height, 24);
  Bytes out = {'B', 'M'};
  // Total file size: a 2x2 picture has two 8-byte rows, so 54 + 16 = 70. The later 14 + 40 is the
  // offset of the pixels, which follow the headers directly as there is no palette.
  put32(out, static_cast<std::uint32_t>(14 + 40 + pixels.size()));
  put32(out, 0);
  put32(out, 14 + 40);
  infoHeader(out, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 24,
             static_cast<std::uint32_t>(pixels.size()));
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

Bytes ico(std::uint32_t width, std::uint32_t height) {
  Bytes pixels = dibPixels(width, height, 32);
  // The mask has one bit per pixel in rows padded to 32 bits: width 32 needs 4 bytes and width 33
  // needs 8.
  const std::size_t maskStride = ((width + 31) / 32) * 4;
  Bytes mask(maskStride * height, 0);  // all opaque
  Bytes image;
  // An icon's header height covers the colour rows and the mask rows together, hence twice the
  // picture's height.
  infoHeader(image, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height * 2), 32,
             static_cast<std::uint32_t>(pixels.size() + mask.size()));
  image.insert(image.end(), pixels.begin(), pixels.end());
  image.insert(image.end(), mask.begin(), mask.end());
  Bytes out;
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  // The directory stores a side in one byte, where 0 stands for 256.
  out.push_back(static_cast<std::uint8_t>(width >= 256 ? 0 : width));
  out.push_back(static_cast<std::uint8_t>(height >= 256 ? 0 : height));
  out.push_back(0);
  out.push_back(0);
  put16(out, 1);
  put16(out, 32);
  put32(out, static_cast<std::uint32_t>(image.size()));
  // The image follows the 6-byte header and a single 16-byte entry, at offset 22. icoBomb()
  // depends on that position.
  put32(out, 6 + 16);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

namespace {

// libtiff writes through a file; a private temporary one keeps that simple.
template <class Fill>
Bytes tiffThroughFile(Fill fill) {
  // The process id separates parallel test processes and the atomic counter separates calls within
  // one.
  static std::atomic<unsigned> counter{0};
  auto path =
      std::filesystem::temp_directory_path() /
      ("image-fixture-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) throw std::runtime_error("tiff fixture");
  fill(t);
  // Closing writes out the directory, so the file is read back only after it.
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return out;
}

}  // namespace

Bytes tiff(std::uint32_t width, std::uint32_t height, bool withAlpha) {
  return tiffThroughFile([&](TIFF* t) {
    const std::uint16_t channels = withAlpha ? 4 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // A single strip holds the whole picture.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    if (withAlpha) {
      std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    auto rgba = rgbaPixels(width, height, withAlpha);
    // The source has four bytes per pixel but the row has `channels`, so without alpha the inner
    // loop leaves the fourth byte behind.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * channels);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x)
        for (std::uint16_t c = 0; c < channels; ++c)
          row[x * channels + c] = rgba[(static_cast<std::size_t>(y) * width + x) * 4 + c];
      TIFFWriteScanline(t, row.data(), y, 0);
    }
  });
}

Bytes jpegBomb(std::uint16_t width, std::uint16_t height) {
  Bytes out = jpeg(8, 8);
  // Rewrite the frame header's size: SOFn marker, length, precision, then height and width.
  for (std::size_t i = 2; i + 9 < out.size(); ++i) {
    if (out[i] == 0xFF && (out[i + 1] == 0xC0 || out[i + 1] == 0xC1 || out[i + 1] == 0xC2)) {
      out[i + 5] = static_cast<std::uint8_t>(height >> 8);
      out[i + 6] = static_cast<std::uint8_t>(height);
      out[i + 7] = static_cast<std::uint8_t>(width >> 8);
      out[i + 8] = static_cast<std::uint8_t>(width);
      return out;
    }
  }
  throw std::runtime_error("jpeg bomb: no frame header");
}

Bytes pngBomb(std::uint32_t width, std::uint32_t height) {
  // A real 1x1 PNG with its IHDR rewritten; the chunk CRC is recomputed so only the size is off.
  Bytes out = png(1, 1);
  auto be = [&](std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 24);
    out[at + 1] = static_cast<std::uint8_t>(v >> 16);
    out[at + 2] = static_cast<std::uint8_t>(v >> 8);
    out[at + 3] = static_cast<std::uint8_t>(v);
  };
  // Width sits at 16, after the 8-byte signature, 4-byte length and 4-byte type. Height is at 20
  // and the checksum at 29, after the 13 data bytes.
  be(16, width);
  be(20, height);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 12; i < 12 + 4 + 13; ++i) {  // chunk type and data
    crc ^= out[i];
    // Bitwise CRC-32: the subtraction gives an all-ones mask when the low bit is set, so the
    // polynomial is applied only then.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  be(29, crc ^ 0xFFFFFFFFu);
  return out;
}

// Only the logical screen grows; the frame's own descriptor still says 4x4.
Bytes gifBomb(std::uint16_t width, std::uint16_t height) {
  Bytes out = gif(4, 4, false, false);
  out[6] = static_cast<std::uint8_t>(width);
  out[7] = static_cast<std::uint8_t>(width >> 8);
  out[8] = static_cast<std::uint8_t>(height);
  out[9] = static_cast<std::uint8_t>(height >> 8);
  return out;
}

Bytes bmpBomb(std::int32_t width, std::int32_t height) {
  Bytes out = bmp(2, 2);
  Bytes header;
  infoHeader(header, width, height, 24, 0);
  // Replaces the info header behind the 14-byte file header, leaving the 16 pixel bytes of the 2x2
  // picture in place.
  std::copy(header.begin(), header.end(), out.begin() + 14);
  return out;
}

Bytes icoBomb(std::int32_t width, std::int32_t height) {
  Bytes out = ico(2, 2);
  Bytes header;
  // The height is doubled as in ico(), so it must be small enough for that to fit 32 bits. The
  // directory entry still says 2x2.
  infoHeader(header, width, height * 2, 32, 0);
  std::copy(header.begin(), header.end(), out.begin() + 22);
  return out;
}

Bytes tiffBomb(std::uint32_t width, std::uint32_t height) {
  return tiffThroughFile([&](TIFF* t) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // One row per strip makes the declared height the number of strips, of which just the first
    // gets data.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    std::uint8_t row[16] = {};
    // One short strip is enough for a valid directory; the rest of the picture is never written.
    TIFFWriteRawStrip(t, 0, row, sizeof row);
  });
}

}  // namespace fixtures
