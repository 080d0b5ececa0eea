/*
 * Decodes pictures that the fixtures build in memory and checks their pixels, sizes, limits and
 * refusals. Most tests go through UIImage::imageWithData with the bytes, the limits and a place
 * for the error; those about BMP headers call ImageDecoder::decode directly, to read the text of
 * the refusal. Expected colours are computed from the position by the fixtures' pattern functions,
 * or written out by hand, and compared with the decoded RGBA bytes. A refusal must give no image
 * and, where asked for, an error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/uikit/ImageDecoder.h"
#include "platform/uikit/UIImage.h"
#include "support/ImageFixtures.h"

namespace {

using fixtures::Bytes;

Ref<NSData> asData(const Bytes& b) {
  return std::make_shared<NSData>(b);
}

// Pixels lie row by row, four bytes each, with no padding between rows: (2, 1) in a picture 40
// wide is at (40 + 2) * 4 = 168. The row is widened before the multiplication so that it is not
// done in 32 bits. The position must be inside the picture, and the image must outlive the
// pointer.
const std::uint8_t* pixel(const UIImage& image, std::uint32_t x, std::uint32_t y) {
  return &image.rgba()[(static_cast<std::size_t>(y) * image.pixelWidth() + x) * 4];
}

// Compares a sample of the picture with the fixtures' pattern. A 40x30 picture is probed at 14
// columns and 6 rows, 84 pixels in all.
void expectPattern(const UIImage& image, bool withAlpha, int tolerance) {
  for (std::uint32_t y = 0; y < image.pixelHeight(); y += 5) {
    for (std::uint32_t x = 0; x < image.pixelWidth(); x += 3) {
      const auto want = fixtures::pixelAt(x, y, withAlpha);
      const std::uint8_t* got = pixel(image, x, y);
      SCOPED_TRACE(::testing::Message() << "at " << x << "," << y);
      // A picture without alpha must be exactly opaque, one with alpha may be off by one. A failed
      // assertion leaves this helper but not its caller, so the other formats are still checked.
      ASSERT_NEAR(got[3], want.a, withAlpha ? 1 : 0);
      if (want.a == 0) continue;  // colour under full transparency is not defined
      // Translucent pixels may differ by three more than the format's own tolerance, so even a
      // lossless png, with tolerance 0, has a slack of 3 there.
      const int slack = tolerance + (want.a < 255 ? 3 : 0);
      ASSERT_NEAR(got[0], want.r, slack);
      ASSERT_NEAR(got[1], want.g, slack);
      ASSERT_NEAR(got[2], want.b, slack);
    }
  }
}

// The bytes are made when the loop reaches the case, under its trace. The tolerance is per colour
// channel: 6 for jpeg, which is lossy, and 0 for the others.
struct FormatCase {
  const char* name;
  std::function<Bytes()> make;
  bool withAlpha;
  int tolerance;
};

TEST(ImageDecoder, DecodesEveryFormatPixelForPixel) {
  const FormatCase cases[] = {
      {"jpeg", [] { return fixtures::jpeg(40, 30, 100); }, false, 6},
      {"png", [] { return fixtures::png(40, 30); }, false, 0},
      {"png with alpha", [] { return fixtures::png(40, 30, true); }, true, 0},
      {"bmp", [] { return fixtures::bmp(37, 30); }, false, 0},
      {"ico", [] { return fixtures::ico(32, 32); }, false, 0},
      {"tiff", [] { return fixtures::tiff(40, 30); }, false, 0},
      {"tiff with alpha", [] { return fixtures::tiff(40, 30, true); }, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<NSError> error;
    const Bytes bytes = c.make();
    auto image = UIImage::imageWithData(asData(bytes), ImageLimits{}, &error);
    ASSERT_TRUE(image) << (error ? error->description() : "");
    EXPECT_EQ(image->hasAlpha(), c.withAlpha);
    // The cost counts the decoded pixels and the encoded bytes that the image keeps. For 40x30
    // that is 4800 plus the length of the source.
    EXPECT_EQ(image->cost(), std::size_t{image->pixelWidth()} * image->pixelHeight() * 4 +
                                 image->sourceData()->length());
    expectPattern(*image, c.withAlpha, c.tolerance);
  }
}

// The sides differ, so swapped ones would show. Both are one past a multiple of 8, so a size
// rounded up to whole JPEG blocks would show as well.
TEST(ImageDecoder, ReportsTheDeclaredSize) {
  const std::pair<const char*, Bytes> cases[] = {
      {"jpeg", fixtures::jpeg(17, 9)},
      {"png", fixtures::png(17, 9)},
      {"gif", fixtures::gif(17, 9, false, false)},
      {"bmp", fixtures::bmp(17, 9)},
      {"ico", fixtures::ico(17, 9)},
      {"tiff", fixtures::tiff(17, 9)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto image = UIImage::imageWithData(asData(bytes));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 17);
    EXPECT_EQ(image->size().height, 9);
  }
}

// Interlacing stores the rows out of order, so rows put back in the wrong place would show as
// wrong bands. GIF is lossless, hence every pixel is compared exactly, in all four combinations.
TEST(ImageDecoder, GifFirstFrameHonoursInterlaceAndTransparency) {
  for (bool interlaced : {false, true}) {
    for (bool transparent : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "interlaced " << interlaced << " transparent " << transparent);
      auto image = UIImage::imageWithData(asData(fixtures::gif(23, 19, interlaced, transparent)));
      ASSERT_TRUE(image);
      EXPECT_EQ(image->hasAlpha(), transparent);
      for (std::uint32_t y = 0; y < 19; ++y) {
        for (std::uint32_t x = 0; x < 23; ++x) {
          const auto index = fixtures::gifBandIndex(x, y);
          const auto want = fixtures::gifPalette(index);
          const std::uint8_t* got = pixel(*image, x, y);
          // Palette entry 0 is the transparent one. Its colour is not checked, since it means
          // nothing at alpha 0; without transparency the same entry must be opaque and in its own
          // colour.
          if (transparent && index == 0) {
            ASSERT_EQ(got[3], 0) << x << "," << y;
          } else {
            ASSERT_EQ(got[0], want.r) << x << "," << y;
            ASSERT_EQ(got[1], want.g) << x << "," << y;
            ASSERT_EQ(got[2], want.b) << x << "," << y;
            ASSERT_EQ(got[3], 255) << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(ImageDecoder, InkJpegsDecodeToTheColoursTheirInksPrint) {
  // Quadrant by quadrant: cyan, magenta, yellow, and a quarter cyan over half black.
  struct Quadrant {
    std::uint32_t x0, y0;
    int r, g, b;
  };
  // A channel is 255 times what each ink lets through. In the last quadrant red is 255 * 0.75 *
  // 0.5, about 95, while green and blue lose only to the black: 255 * 0.5, about 127.
  const Quadrant quadrants[] = {
      {0, 0, 0, 255, 255}, {16, 0, 255, 0, 255}, {0, 16, 255, 255, 0}, {16, 16, 95, 127, 127}};
  // The three kinds store the same inks in different ways, so one table of expected colours serves
  // them. A decoder that missed the inversion would print the opposite colours.
  const std::pair<const char*, fixtures::InkJpeg> kinds[] = {
      {"CMYK", fixtures::InkJpeg::Cmyk},
      {"Adobe inverted CMYK", fixtures::InkJpeg::AdobeCmyk},
      {"Adobe inverted YCCK", fixtures::InkJpeg::AdobeYcck},
  };
  for (const auto& [name, kind] : kinds) {
    SCOPED_TRACE(name);
    Ref<NSError> error;
    auto image = UIImage::imageWithData(asData(fixtures::inkJpeg(kind)), ImageLimits{}, &error);
    ASSERT_TRUE(image) << (error ? error->description() : "");
    ASSERT_EQ(image->pixelWidth(), 32u);
    ASSERT_EQ(image->pixelHeight(), 32u);
    EXPECT_FALSE(image->hasAlpha());
    for (const auto& q : quadrants) {
      // Quadrants are 16 pixels wide and start on the borders of 8x8 JPEG blocks, so no block
      // mixes two inks and the pixels at the edges can be held to the same tolerance of 3.
      for (std::uint32_t y = q.y0; y < q.y0 + 16; ++y) {
        for (std::uint32_t x = q.x0; x < q.x0 + 16; ++x) {
          const std::uint8_t* got = pixel(*image, x, y);
          SCOPED_TRACE(::testing::Message() << "at " << x << "," << y);
          ASSERT_NEAR(got[0], q.r, 3);
          ASSERT_NEAR(got[1], q.g, 3);
          ASSERT_NEAR(got[2], q.b, 3);
          ASSERT_EQ(got[3], 255);
        }
      }
    }
  }
}

// The two pictures differ by the fixture's argument, which takes the scans from 64 to 568. The
// limit lies somewhere between, and going past it is reported as an ordinary image error.
TEST(ImageDecoder, AProgressiveJpegOfTooManyScansIsRefused) {
  // 64 scans is an ordinary progressive picture; 568 is past any encoder's need.
  Ref<NSError> error;
  auto ordinary =
      UIImage::imageWithData(asData(fixtures::progressiveJpeg(0)), ImageLimits{}, &error);
  ASSERT_TRUE(ordinary) << (error ? error->description() : "");
  EXPECT_EQ(ordinary->pixelWidth(), 16u);
  EXPECT_FALSE(UIImage::imageWithData(asData(fixtures::progressiveJpeg(8)), ImageLimits{}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), UIImageErrorDomain);
}

TEST(ImageDecoder, AGifFrameIsHeldToThePixelLimitLikeItsCanvas) {
  // The side limit is loose and the pixel limit tight, so the refusals below come from the pixels:
  // 11x10 is 110, and 64x64 is 4096 although both its sides are allowed. A 20x5 frame is wider
  // than the canvas but has exactly 100 pixels, and passes.
  const ImageLimits limits{.maxSide = 64, .maxPixels = 100};
  struct Case {
    std::uint16_t frameWidth, frameHeight;
    bool accepted;
  };
  // Always on a 10x10 canvas (100 pixels, at the limit).
  const Case cases[] = {{10, 10, true}, {20, 5, true}, {11, 10, false}, {64, 64, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frameWidth << "x" << c.frameHeight);
    auto bytes = fixtures::gifFrameOverCanvas(10, 10, c.frameWidth, c.frameHeight);
    auto image = UIImage::imageWithData(asData(bytes), limits, nullptr);
    EXPECT_EQ(static_cast<bool>(image), c.accepted);
    if (image) {
      EXPECT_EQ(image->pixelWidth(), 10u);  // the frame is clipped to the canvas
      // Column 9 is the last of the canvas and row 4 the last of the 20x5 frame, so this pixel
      // lies within both accepted frames.
      const auto want = fixtures::gifPalette(fixtures::gifBandIndex(9, 4));
      EXPECT_EQ(pixel(*image, 9, 4)[0], want.r);
    }
  }
}

// The jpeg and gif sizes stay under 65536 because those formats store a side in 16 bits. The
// negative bmp height means rows stored from the top down, so the check has to use its magnitude:
// taken as it stands, the product would be below any limit.
TEST(ImageDecoder, RefusesDecompressionBombsOfEveryFormat) {
  // Each is a few hundred bytes declaring billions of pixels; taking the memory would abort
  // under the address sanitizer, so passing also shows that nothing was allocated for them.
  const std::pair<const char*, Bytes> bombs[] = {
      {"jpeg", fixtures::jpegBomb(65000, 65000)}, {"png", fixtures::pngBomb(100000, 100000)},
      {"gif", fixtures::gifBomb(65535, 65535)},   {"bmp", fixtures::bmpBomb(100000, -100000)},
      {"ico", fixtures::icoBomb(100000, 100000)}, {"tiff", fixtures::tiffBomb(200000, 200000)},
  };
  for (const auto& [name, bytes] : bombs) {
    SCOPED_TRACE(name);
    Ref<NSError> error;
    EXPECT_FALSE(UIImage::imageWithData(asData(bytes), ImageLimits{}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), UIImageErrorDomain);
  }
}

// 31x32 is 992 pixels and passes, 32x32 is 1024 and does not. 64x15 has a side exactly at the
// limit and 960 pixels; 65x1 has few pixels but a side one too long. Both limits therefore include
// their own value.
TEST(ImageDecoder, LimitsHoldAtTheirBoundary) {
  const ImageLimits limits{.maxSide = 64, .maxPixels = 1000};
  struct Case {
    std::uint32_t w, h;
    bool accepted;
  };
  const Case cases[] = {{31, 32, true}, {32, 32, false}, {64, 15, true}, {65, 1, false}};
  for (const auto& c : cases) {
    for (const auto& bytes :
         {fixtures::png(c.w, c.h), fixtures::jpeg(c.w, c.h), fixtures::gif(c.w, c.h, false, false),
          fixtures::bmp(c.w, c.h), fixtures::tiff(c.w, c.h)}) {
      // The inner list has no names, so the first byte tells the format in a failure: 137 is png,
      // 255 jpeg, 71 gif, 66 bmp.
      SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " magic " << int(bytes[0]));
      EXPECT_EQ(static_cast<bool>(UIImage::imageWithData(asData(bytes), limits, nullptr)),
                c.accepted);
    }
  }
}

// Bytes that are too short, foreign or cut give no image and do set the error. The bmp cut at 31
// bytes still has its width, height and bit count, but only the first byte of the compression
// field that starts at offset 30.
TEST(ImageDecoder, DamagedOrForeignBytesGiveNoImage) {
  std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"html",
       [] {
         std::string page = "<html><body>not here</body></html>";
         return Bytes(page.begin(), page.end());
       }()},
      {"jpeg magic then noise", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7}},
      {"png magic only", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},
      {"gif header only", Bytes{'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0}},
      {"tiff magic only", Bytes{'I', 'I', '*', 0}},
      {"ico without entries", Bytes{0, 0, 1, 0, 0, 0}},
      {"bmp magic only", Bytes{'B', 'M'}},
  };
  const std::pair<const char*, Bytes> whole[] = {
      {"jpeg", fixtures::jpeg(64, 64)},
      {"png", fixtures::png(64, 64)},
      {"gif", fixtures::gif(64, 64, false, false)},
      {"bmp", fixtures::bmp(64, 64)},
      {"ico", fixtures::ico(64, 64)},
      {"tiff", fixtures::tiff(64, 64)},
  };
  for (const auto& [name, bytes] : whole) {
    // The half that remains starts like a good picture, so a decoder that accepted partial pixels
    // would return an image here.
    cases.emplace_back(std::string(name) + " cut in half",
                       fixtures::truncated(bytes, bytes.size() / 2));
    // Twenty bytes end within the headers. A png, for one, is cut after its width and before its
    // height.
    cases.emplace_back(std::string(name) + " cut after 20 bytes", fixtures::truncated(bytes, 20));
  }
  // Long enough for the size, short of the compression that follows it (read past the end once).
  cases.emplace_back("bmp cut inside its header", fixtures::truncated(fixtures::bmp(64, 64), 31));
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // Declared inside the loop, so an error left by one case cannot satisfy the check of the next.
    Ref<NSError> error;
    EXPECT_FALSE(UIImage::imageWithData(asData(bytes), ImageLimits{}, &error));
    EXPECT_TRUE(error);
  }
  // A decoder that just failed on damage still reads the next good picture.
  EXPECT_TRUE(UIImage::imageWithData(asData(fixtures::jpeg(8, 8))));
}

// The sizes 39, 41 and 125 are just beside the known header sizes 40 and 124; the last two are far
// too large for the file.
TEST(ImageDecoder, BmpHeaderOfAnImpossibleSizeIsRefusedBeforeTheLoaderReadsIt) {
  // The loader takes memory for the whole header it is told of: 4 GB for a 96-byte file.
  for (std::uint32_t headerSize : {39u, 41u, 125u, 0x10000u, 0xfff5ffd8u}) {
    SCOPED_TRACE(headerSize);
    Bytes bytes = fixtures::bmp(8, 8);
    // The header size is a little-endian field at offset 14, right after the 14-byte file header:
    // 39 is written as 27 00 00 00 in hexadecimal.
    for (int i = 0; i < 4; ++i) bytes[14 + i] = static_cast<std::uint8_t>(headerSize >> (8 * i));
    std::string error;
    EXPECT_FALSE(ImageDecoder::decode(bytes.data(), bytes.size(), ImageLimits{}, &error));
    EXPECT_NE(error.find("damaged header"), std::string::npos) << error;
  }
}

TEST(ImageDecoder, BmpHeaderPromisingMoreThanTheFileHoldsIsRefusedBeforeTheLoaderReadsIt) {
  // The loader sizes its buffers from these fields before it reads a byte of what they describe:
  // a colour table of 4 GB for an 84-byte file, a gap up to a data offset past the end.
  struct Field {
    std::size_t at;
    std::uint32_t value;
  };
  const struct {
    const char* name;
    std::vector<Field> fields;
  } cases[] = {
      {"4G colours for 8 bits a pixel", {{28, 8}, {46, 0xffffffffu}}},
      {"257 colours for 8 bits a pixel", {{28, 8}, {46, 257}}},
      {"a colour table longer than the file", {{46, 0x100000u}}},
      {"RLE8 pixels that start past the end", {{28, 8}, {30, 1}, {46, 2}, {10, 0x7fffff00u}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = fixtures::bmp(6, 5);
    for (const auto& f : c.fields) {
      // Writing four bytes at 28 would also overwrite the compression field at 30.
      const int width = f.at == 28 ? 2 : 4;  // the bit count is the one 16-bit field here
      for (int i = 0; i < width; ++i)
        bytes[f.at + i] = static_cast<std::uint8_t>(f.value >> (8 * i));
    }
    std::string error;
    EXPECT_FALSE(ImageDecoder::decode(bytes.data(), bytes.size(), ImageLimits{}, &error));
    EXPECT_NE(error.find("damaged header"), std::string::npos) << error;
  }
  // An icon's picture is a header without the file header; the icon loader walks through the
  // colour count even of a header too short to hold one.
  for (std::uint32_t headerSize : {39u, 40u}) {
    SCOPED_TRACE(headerSize);
    Bytes icon = fixtures::ico(8, 8);
    // The icon's directory takes 6 bytes and its one entry 16, so the picture's header starts at
    // 22, with the colour count 32 bytes into it. This count of 16777216 would need a table of 64
    // MB.
    const std::uint32_t colours = 0x01000000u;
    for (int i = 0; i < 4; ++i) {
      icon[22 + i] = static_cast<std::uint8_t>(headerSize >> (8 * i));
      icon[22 + 32 + i] = static_cast<std::uint8_t>(colours >> (8 * i));
    }
    std::string error;
    EXPECT_FALSE(ImageDecoder::decode(icon.data(), icon.size(), ImageLimits{}, &error));
    EXPECT_NE(error.find("damaged header"), std::string::npos) << error;
  }
  // A palette picture whose whole table is there still decodes, through its table.
  Bytes eightBit = fixtures::bmp(6, 5);
  eightBit.resize(54);  // the headers alone
  for (int i = 0; i < 256; ++i)
    eightBit.insert(eightBit.end(), {std::uint8_t(i), std::uint8_t(i), 0, 0});
  eightBit.insert(eightBit.end(), 8 * 5, 200);  // rows of 6 indices padded to 8
  // The pixels now start behind the table, at 1078, so the offset in the file header has to move
  // with them.
  const std::uint32_t offset = 54 + 1024;
  for (int i = 0; i < 4; ++i) eightBit[10 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
  eightBit[28] = 8;
  eightBit[46] = 0;  // no count: the full 256
  std::string error;
  auto image = ImageDecoder::decode(eightBit.data(), eightBit.size(), ImageLimits{}, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->width, 6u);
  // The pixels hold index 200, whose entry is blue 200, green 200, red 0. In RGBA order that reads
  // 0, 200, 200; channels left in the table's order would give 200 first.
  EXPECT_EQ(image->rgba[0], 0);  // the table holds blue, green, red
  EXPECT_EQ(image->rgba[1], 200);
  EXPECT_EQ(image->rgba[2], 200);
}

TEST(ImageDecoder, SurvivesCorruptedBytesThroughout) {
  // Flipped bytes across real files of every format: any outcome but a crash or a sanitizer
  // finding is fine, and an accepted image must be as large as it says.
  const Bytes sources[] = {
      fixtures::jpeg(24, 24), fixtures::png(24, 24), fixtures::gif(24, 24, true, true),
      fixtures::bmp(24, 24),  fixtures::ico(24, 24), fixtures::tiff(24, 24)};
  // A fixed seed makes the damage repeatable with the same C library, so a failing round can be
  // run again.
  std::srand(7);
  for (const auto& source : sources) {
    for (int round = 0; round < 60; ++round) {
      Bytes damaged = source;
      for (int k = 0; k < 4; ++k) {
        // The first four bytes stay as they are, so that the format is still recognised and the
        // damage reaches its decoder. Positions run from 4 to the last byte, and the four may
        // coincide.
        const std::size_t at = 4 + static_cast<std::size_t>(std::rand()) % (damaged.size() - 4);
        damaged[at] = static_cast<std::uint8_t>(std::rand());
      }
      // A refusal is as good as an image here. For an accepted one the size check matters because
      // pixels are addressed from the width and height, and a shorter buffer would be read past
      // its end.
      if (auto image = UIImage::imageWithData(asData(damaged))) {
        EXPECT_EQ(image->rgba().size(),
                  std::size_t{image->pixelWidth()} * image->pixelHeight() * 4);
      }
    }
  }
}

}  // namespace
