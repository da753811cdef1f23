/*
 * Checks ReadPng and WritePng against libpng and zlib used directly, so that the reader and the
 * writer are not judged only by each other. Input comes from libpng's simplified writer, from
 * WritePng itself, and from bytes and chunks put together by hand. The PngIo fixture gives each
 * test a temporary directory, and its writing helpers return paths, so a write can be handed
 * straight to a read. The strip test also looks below the reader: it joins the IDAT data, inflates
 * it and examines the filter bytes. Refused files are checked by their messages, and one test
 * counts the live images as well.
 */
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "host/fxhost/png_io.h"
#include "host/testing/harness.h"

namespace {

using fxtest::Rgba;

// The size asked of the file system is also the count the read must return, so a short read fails
// the test instead of leaving zero bytes at the end unnoticed.
std::string Bytes(const std::string& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  std::FILE* in = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), in), bytes.size());
  std::fclose(in);
  return bytes;
}

// A chunk of `type` holding `data`, whose length field says `length`.
std::string Chunk(const char* type, const std::string& data, std::uint32_t length) {
  std::string chunk;
  // PNG integers go high byte first: a length of 3000 (0x0BB8) is appended as 00 00 0B B8.
  for (int shift : {24, 16, 8, 0}) chunk += static_cast<char>(length >> shift);
  const std::string body = type + data;
  // The check value covers the type and the data but not the length field, so a chunk with a false
  // length still has the right CRC for the bytes it holds.
  const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  chunk += body;
  for (int shift : {24, 16, 8, 0}) chunk += static_cast<char>(crc >> shift);
  return chunk;
}
std::string Chunk(const char* type, const std::string& data) {
  return Chunk(type, data, static_cast<std::uint32_t>(data.size()));
}

struct PngIo : ::testing::Test {
  std::filesystem::path dir;
  void SetUp() override {
    // mkdtemp overwrites the six X in place, so this has to be a writable array and not a pointer
    // to a literal.
    char name[] = "/tmp/fxhost-png-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A file written by libpng's own simplified writer in `format`.
  std::string Simplified(const char* name, int width, int height, png_uint_32 format, const void* pixels,
                         const void* colormap = nullptr, int colours = 0) {
    // libpng requires the structure zeroed and its version set before the call; the remaining
    // fields describe the pixels.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    image.colormap_entries = colours;
    const std::string path = (dir / name).string();
    // The first 0 keeps 16-bit formats at 16 bits instead of converting them to 8; the second is
    // the row stride, which libpng then works out for tightly packed rows.
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, colormap)) << image.message;
    return path;
  }
  std::vector<Rgba> Read(const std::string& path) {
    std::string error;
    fxhost::ImageHandle image = fxhost::ReadPng(path, &error);
    std::vector<Rgba> pixels;
    // A failed read reports its reason here and returns no pixels, so the caller's comparison with
    // the expected pixels fails too.
    if (!image) {
      ADD_FAILURE() << error;
      return pixels;
    }
    // Pixels are listed row by row from the top: (x, y) lands at index y * Width + x.
    for (int y = 0; y < image->Height; ++y) {
      for (int x = 0; x < image->Width; ++x) pixels.push_back(fxtest::PixelAt(*image, x, y));
    }
    return pixels;
  }
  std::string Write(const char* name, const Image& image, const fxhost::PngWriting& how = {}) {
    const std::string path = (dir / name).string();
    // An existing file of that name is cut to nothing first, so a test may write the same name
    // repeatedly.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::string error;
    EXPECT_TRUE(fxhost::WritePng(file, image, &error, how)) << error;
    std::fclose(file);
    return path;
  }
};

// The IDAT chunks of a PNG file's bytes, one after the other.
std::string IdatData(const std::string& png) {
  std::string data;
  // Chunks start after the 8-byte signature, and each takes 12 bytes (length, type, CRC) besides
  // its data. IHDR at 8 holds 13 bytes, so the next chunk is at 8 + 12 + 13 = 33.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = static_cast<std::uint8_t>(png[at]) << 24 | static_cast<std::uint8_t>(png[at + 1]) << 16 |
                                 static_cast<std::uint8_t>(png[at + 2]) << 8 | static_cast<std::uint8_t>(png[at + 3]);
    if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, length);
    at += 12 + length;
  }
  return data;
}

// The zlib stream inflated whole, its check value verified; empty when it
// is not one valid stream ending where the data ends.
std::string Inflated(const std::string& stream, std::size_t expected) {
  // The spare byte exposes a stream that is too long: one byte more than expected gives a string
  // of expected + 1, and anything longer does not finish and gives an empty one.
  std::string out(expected + 1, '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // All input and output space is there at once, so one call suffices. Z_STREAM_END comes only
  // after the Adler-32 at the end has matched; input left over means data behind the stream.
  const int result = inflate(&z, Z_FINISH);
  const bool whole = result == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  return whole ? out : "";
}

TEST_F(PngIo, GreyPaletteRgbAndSixteenBitsBecomeEightBitBgra) {
  const std::uint8_t grey[] = {0, 90, 255};
  EXPECT_EQ(Read(Simplified("g.png", 3, 1, PNG_FORMAT_GRAY, grey)),
            (std::vector<Rgba>{{0, 0, 0, 255}, {90, 90, 90, 255}, {255, 255, 255, 255}}));
  // Grey 40 with alpha 0 must come back as 40, not 0: the colour is neither premultiplied nor
  // cleared under full transparency.
  const std::uint8_t grey_alpha[] = {40, 0, 200, 128};
  EXPECT_EQ(Read(Simplified("ga.png", 2, 1, PNG_FORMAT_GA, grey_alpha)),
            (std::vector<Rgba>{{40, 40, 40, 0}, {200, 200, 200, 128}}));
  const std::uint8_t rgb[] = {1, 2, 3, 250, 128, 7};
  EXPECT_EQ(Read(Simplified("rgb.png", 1, 2, PNG_FORMAT_RGB, rgb)),
            (std::vector<Rgba>{{1, 2, 3, 255}, {250, 128, 7, 255}}));
  // A palette with transparency: the entries' alpha comes from tRNS.
  const std::uint8_t colours[] = {255, 0, 0, 255, 0, 128, 255, 64};
  // Index 1 selects the second group of four in colours, {0, 128, 255, 64}.
  const std::uint8_t indices[] = {1, 0, 1};
  EXPECT_EQ(Read(Simplified("pal.png", 3, 1, PNG_FORMAT_RGBA_COLORMAP, indices, colours, 2)),
            (std::vector<Rgba>{{0, 128, 255, 64}, {255, 0, 0, 255}, {0, 128, 255, 64}}));
  // 16-bit samples scale to the nearest 8-bit value (v / 257).
  const png_uint_16 deep[] = {0, 257, 200 * 257, 65535, 0x1234, 0x8000};
  // The expected values are plain quotients, with no gamma applied: 0x1234 is 4660, and 4660 / 257
  // = 18.1 gives 18; 0x8000 is 32768, and 127.502 gives 128.
  EXPECT_EQ(Read(Simplified("16.png", 2, 1, PNG_FORMAT_LINEAR_RGB, deep)),
            (std::vector<Rgba>{{0, 1, 200, 255}, {255, 18, 128, 255}}));
}

TEST_F(PngIo, WrittenImagesReadBackByteForByteWithTheirAspect) {
  for (float aspect : {1.0f, 2.0f, 0.75f}) {
    SCOPED_TRACE(aspect);
    fxtest::ImagePtr image = fxtest::MakeImage(17, 15, [](int x, int y) {
      // i runs from 0 to 16 + 17 * 14 = 254, so no two pixels share a red value and a swapped row,
      // column or channel shows up in the comparison.
      const int i = x + 17 * y;
      return Rgba{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(3 * i + 1),
                  static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(7 * i)};
    });
    image->Aspect = aspect;
    std::string error;
    fxhost::ImageHandle back = fxhost::ReadPng(Write("rgba.png", *image), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->Width, 17);
    EXPECT_EQ(back->Height, 15);
    EXPECT_EQ(fxtest::Bytes(*back), fxtest::Bytes(*image));
    // pHYs holds the aspect as two whole numbers, so the ratio read back may differ slightly from
    // the float written.
    EXPECT_NEAR(back->Aspect, aspect, 1e-6);
  }
}

// The rows are compressed in strips, on any number of threads, into one
// zlib stream: the file is the same for every thread count, reads back byte
// for byte at every level, and the higher levels make smaller files.
TEST_F(PngIo, StripsOnAnyThreadsMakeOneStreamAndTheSameFile) {
  // Several strips of rows; and rows so wide that each makes a strip.
  const fxtest::ImagePtr tall = fxtest::MakeImage(300, 700, [](int x, int y) {
    // The product wraps at 32 bits and the shift keeps its top three, so n is a repeatable scatter
    // of values from 0 to 7.
    const auto n = static_cast<std::uint8_t>((x * 7919u + y * 104729u) * 2654435761u >> 29);
    return Rgba{static_cast<std::uint8_t>(x / 2 + n), static_cast<std::uint8_t>(y / 3), static_cast<std::uint8_t>(x ^ y),
                static_cast<std::uint8_t>(255 - n)};
  });
  const fxtest::ImagePtr wide = fxtest::MakeImage(65536, 3, [](int x, int y) {
    return Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y), 255};
  });
  for (const Image* image : {tall.get(), wide.get()}) {
    SCOPED_TRACE(image->Width);
    // Each row is one filter byte and four bytes a pixel: 700 * 1201 = 840700 for the tall image,
    // 3 * 262145 = 786435 for the wide one.
    const std::size_t scanlines = static_cast<std::size_t>(image->Height) * (1 + 4 * image->Width);
    std::size_t smaller = std::string::npos;
    // The levels must stay in ascending order, because each file's size is compared with that of
    // the level before.
    for (const int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(level);
      const std::string one = Bytes(Write("one.png", *image, {level, 1}));
      // The single-threaded file is the reference. The braces fill PngWriting in order:
      // compression, then threads.
      for (const int threads : {3, 8}) EXPECT_EQ(Bytes(Write("more.png", *image, {level, threads})), one) << threads;
      const std::string rows = Inflated(IdatData(one), scanlines);
      // This has to stop the test: Inflated returns an empty string for a bad stream, and the loop
      // below indexes up to scanlines.
      ASSERT_EQ(rows.size(), scanlines);
      for (std::size_t at = 0; at < scanlines; at += 1 + 4 * image->Width) {
        ASSERT_EQ(rows[at], level == 0 ? 0 : 2) << "filter of the row at " << at;  // none when stored, else Up
      }
      std::string error;
      const fxhost::ImageHandle back = fxhost::ReadPng(Write("back.png", *image, {level, 4}), &error);
      ASSERT_TRUE(back) << error;
      EXPECT_EQ(fxtest::Bytes(*back), fxtest::Bytes(*image));
      // Level 0 has no predecessor for this image. Level 1 must then be strictly smaller than the
      // stored file, 6 smaller than 1, and 9 smaller than 6.
      if (level > 0) {
        EXPECT_LT(one.size(), smaller);
      }
      smaller = one.size();
    }
  }
}

TEST_F(PngIo, FilesThatAreNotReadablePngsAreErrors) {
  fxtest::ImagePtr image = fxtest::MakeImage(40, 30, Rgba{9, 8, 7, 6});
  const std::string good = Write("good.png", *image);
  std::vector<char> bytes(std::filesystem::file_size(good));
  std::FILE* in = std::fopen(good.c_str(), "rb");
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), in), bytes.size());
  std::fclose(in);
  // Without text, the file is the first size bytes of the good PNG, which is how the truncated
  // cases are made.
  auto file = [&](const char* name, std::size_t size, const char* text = nullptr) {
    const std::string path = (dir / name).string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(text ? text : bytes.data(), 1, size, out);
    std::fclose(out);
    return path;
  };
  // 70000 pixels is past the width a host image may have, whereas the strip test reads back a
  // width of 65536.
  std::vector<std::uint8_t> wide(70000, 128);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(dir / "missing.png").string(), "missing.png: No such file or directory"},
      {file("empty.png", 0), "empty.png: not a PNG file"},
      {file("text.png", 12, "hello world\n"), "text.png: not a PNG file"},
      {file("cut.png", 60), "cut.png: unreadable PNG: "},
      {file("half.png", bytes.size() / 2), "half.png: unreadable PNG: "},
      {Simplified("wide.png", 70000, 1, PNG_FORMAT_GRAY, wide.data()), "wide.png: unreadable PNG: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(fxhost::ReadPng(c.path, &error), nullptr);
    // Only a part of the message is compared: the cases ending in "unreadable PNG: " leave the
    // reason after it open.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // The image made at the top of this test is still held, hence 1; a failed read must have
  // recycled whatever image it had begun.
  EXPECT_EQ(fxtest::LiveImages(), 1);  // only the fixture
}

TEST_F(PngIo, ChunksBeyondTheLimitAreRefusedAndUnusedOnesAreSkipped) {
  fxtest::ImagePtr image = fxtest::MakeImage(5, 4, Rgba{9, 8, 7, 6});
  const std::string good = Bytes(Write("good.png", *image));
  // Chunks inserted at this offset, 33, leave IHDR first, as PNG requires, and come before the
  // pixel data.
  const std::size_t after_header = 8 + 25;  // the signature and IHDR
  auto file = [&](const char* name, const std::string& bytes) {
    const std::string path = (dir / name).string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    return path;
  };
  // Text, a broken profile and a private chunk the reader never needs.
  const std::string extras = Chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(3000, 'x')) +
                             Chunk("iCCP", "icc" + std::string(2, '\0') + "not deflated") + Chunk("prVt", "private");
  std::string error;
  fxhost::ImageHandle read = fxhost::ReadPng(file("extras.png", good.substr(0, after_header) + extras +
                                                                    good.substr(after_header)),
                                             &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(fxtest::Bytes(*read), fxtest::Bytes(*image));
  read.reset();

  // A chunk whose length claims almost 2 GB, in a 50-byte file, and one just
  // above the limit with its bytes all there.
  const std::string huge = good.substr(0, after_header) + Chunk("tEXt", "Title" + std::string(1, '\0') + "abc", 0x7FFFFFF0).substr(0, 17);
  // 33 bytes of good header plus 17 of the chunk: length, type and the 9 bytes of "Title", a null
  // and "abc". The CRC is cut off.
  ASSERT_EQ(huge.size(), 50u);
  // This overload stores the true size, so length and CRC are both right and only the size is left
  // as a ground for refusal.
  const std::string over = good.substr(0, after_header) + Chunk("zTXt", std::string(8000001, 'z')) + good.substr(after_header);
  for (const auto& [name, bytes, chunk] : {std::tuple{"huge.png", huge, "tEXt"}, std::tuple{"over.png", over, "zTXt"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fxhost::ReadPng(file(name, bytes), &error), nullptr);
    // For the huge chunk this shows that the length is judged before the data is read; otherwise
    // the error would be about the file's early end.
    EXPECT_EQ(error, (dir / name).string() + ": unreadable PNG: " + chunk + ": chunk data is too large");
  }
}

}  // namespace
