#include "host/fxhost/png_io.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace fxhost {
namespace {

// Reading is libpng's; it reports errors by longjmp. Every call that can
// fail is made inside the functions below, each behind its own setjmp and
// holding no object with a destructor, so that the jump skips no C++
// clean-up. Writing is our own, on zlib.
struct PngMessage {
  char text[200] = "";
};

void OnError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngMessage*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", message);
  png_longjmp(png, 1);
}

// libpng only warns of a chunk longer than its limit, and then allocates
// the length the file claims: that warning ends the read.
void OnReadWarning(png_structp png, png_const_charp message) {
  if (std::strstr(message, "chunk data is too large")) OnError(png, message);
}

// What a file may make libpng hold besides its pixels: no chunk above
// kMaxChunkBytes, at most kMaxStoredChunks ancillary chunks kept, and the
// ancillary chunks that reading never uses skipped unread.
constexpr png_alloc_size_t kMaxChunkBytes = 8000000;
constexpr png_uint_32 kMaxStoredChunks = 128;
constexpr png_byte kUnusedChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0sCAL\0sBIT\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";

struct ReadInfo {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  png_size_t row_bytes = 0;
  double aspect = 1;
};

bool ReadHeader(png_structp png, png_infop info, std::FILE* file, ReadInfo* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, Image::kMaxSide, Image::kMaxSide);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxStoredChunks);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnusedChunks, sizeof kUnusedChunks / 5);
  png_read_info(png, info);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, transparency to alpha
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->row_bytes = png_get_rowbytes(png, info);
  png_uint_32 x_per_unit = 0, y_per_unit = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x_per_unit, &y_per_unit, &unit) && x_per_unit > 0 && y_per_unit > 0) {
    // Pixel height in pixel widths.
    out->aspect = static_cast<double>(x_per_unit) / y_per_unit;
  }
  return true;
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

// ---- Writing: the rows' filtered bytes are cut into strips of whole rows,
// each deflated on its own (the 32 KB before it as its dictionary) and
// ended on a byte boundary, so that the strips, written one after the other,
// make one zlib stream, as one compressor working through all the rows would.

constexpr std::size_t kStripBytes = 256 * 1024;  // filtered bytes of a strip, at least one row
constexpr std::size_t kWindow = 32768;

std::uint8_t Byte(uLong v) { return static_cast<std::uint8_t>(v & 0xFF); }

void AppendWord(std::vector<std::uint8_t>& out, uLong v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(Byte(v >> shift));
}

void AppendChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  AppendWord(out, data.size());
  const std::size_t body = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  AppendWord(out, crc32(0, out.data() + body, static_cast<uInt>(out.size() - body)));
}

// The signature, IHDR (8-bit RGBA, not interlaced) and, when the aspect is
// not 1, pHYs.
std::vector<std::uint8_t> PngHead(const Image& image) {
  std::vector<std::uint8_t> head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  AppendWord(ihdr, static_cast<uLong>(image.Width));
  AppendWord(ihdr, static_cast<uLong>(image.Height));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // depth, RGBA, deflate, adaptive filtering, no interlace
  AppendChunk(head, "IHDR", ihdr);
  if (image.Aspect != 1.0f) {
    // Pixels per unit across and down, in the ratio of the aspect.
    constexpr double kScale = 1e6;
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    const double aspect = image.Aspect;
    const double x = aspect >= 1 ? std::min(kMax, std::round(aspect * kScale)) : kScale;
    const double y = aspect >= 1 ? kScale : std::min(kMax, std::round(kScale / aspect));
    std::vector<std::uint8_t> phys;
    AppendWord(phys, static_cast<uLong>(x));
    AppendWord(phys, static_cast<uLong>(y));
    phys.push_back(0);  // the unit is unknown
    AppendChunk(head, "pHYs", phys);
  }
  return head;
}

// Rows [begin, end) as PNG scanlines: a filter byte, then red, green, blue
// and alpha of each pixel. With `up` each byte less the byte above it (the
// "Up" filter: cheap, and it suits photographs), else as they are.
void FilterRows(const Image& image, int begin, int end, bool up, std::uint8_t* out) {
  const std::size_t width = static_cast<std::size_t>(image.Width);
  for (int y = begin; y < end; ++y) {
    const std::uint8_t* row = image.Rows[y];
    const std::uint8_t* above = up && y > 0 ? image.Rows[y - 1] : nullptr;
    *out++ = up ? 2 : 0;
    if (above) {
      for (std::size_t x = 0; x < width; ++x, out += 4) {
        const std::uint8_t* p = row + 4 * x;
        const std::uint8_t* q = above + 4 * x;
        out[0] = static_cast<std::uint8_t>(p[kRed] - q[kRed]);
        out[1] = static_cast<std::uint8_t>(p[kGreen] - q[kGreen]);
        out[2] = static_cast<std::uint8_t>(p[kBlue] - q[kBlue]);
        out[3] = static_cast<std::uint8_t>(p[kAlpha] - q[kAlpha]);
      }
    } else {
      for (std::size_t x = 0; x < width; ++x, out += 4) {
        const std::uint8_t* p = row + 4 * x;
        out[0] = p[kRed];
        out[1] = p[kGreen];
        out[2] = p[kBlue];
        out[3] = p[kAlpha];
      }
    }
  }
}

struct Strip {
  int begin = 0, end = 0;            // rows
  std::vector<std::uint8_t> chunk;   // the IDAT chunk of its deflated bytes
  uLong adler = 1;              // of its filtered bytes
  std::size_t raw_bytes = 0;
  bool ok = false;
};

struct Deflater {
  z_stream z{};
  bool open = false;
  ~Deflater() {
    if (open) deflateEnd(&z);
  }
};

// Filters and deflates one strip into its chunk; the last strip ends the
// deflate stream, the others end on a byte boundary. ok stays false when
// memory runs out.
void CompressStrip(const Image& image, int level, bool last, Strip& strip) {
  try {
    const std::size_t row_bytes = 1 + 4 * static_cast<std::size_t>(image.Width);
    const bool up = level > 0;
    // The rows before the strip that its dictionary reaches into.
    const int reach = static_cast<int>((kWindow + row_bytes - 1) / row_bytes);
    const int first = level > 0 ? std::max(0, strip.begin - reach) : strip.begin;
    std::vector<std::uint8_t> raw(row_bytes * static_cast<std::size_t>(strip.end - first));
    FilterRows(image, first, strip.end, up, raw.data());
    const std::size_t before = row_bytes * static_cast<std::size_t>(strip.begin - first);
    strip.raw_bytes = raw.size() - before;
    strip.adler = adler32(adler32(0, nullptr, 0), raw.data() + before, static_cast<uInt>(strip.raw_bytes));
    Deflater deflater;
    if (deflateInit2(&deflater.z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    deflater.open = true;
    if (before > 0) {
      const std::size_t dictionary = std::min(before, kWindow);
      if (deflateSetDictionary(&deflater.z, raw.data() + before - dictionary, static_cast<uInt>(dictionary)) != Z_OK) {
        return;
      }
    }
    const uLong bound = deflateBound(&deflater.z, static_cast<uLong>(strip.raw_bytes)) + 16;
    strip.chunk.resize(8 + bound + 4);
    deflater.z.next_in = raw.data() + before;
    deflater.z.avail_in = static_cast<uInt>(strip.raw_bytes);
    deflater.z.next_out = strip.chunk.data() + 8;
    deflater.z.avail_out = static_cast<uInt>(bound);
    const int result = deflate(&deflater.z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (result != (last ? Z_STREAM_END : Z_OK) || deflater.z.avail_in != 0) return;
    const std::size_t length = bound - deflater.z.avail_out;
    strip.chunk.resize(8 + length);
    std::vector<std::uint8_t> frame;
    AppendWord(frame, length);
    frame.insert(frame.end(), {'I', 'D', 'A', 'T'});
    std::copy(frame.begin(), frame.end(), strip.chunk.begin());
    AppendWord(strip.chunk, crc32(0, strip.chunk.data() + 4, static_cast<uInt>(4 + length)));
    strip.ok = true;
  } catch (const std::bad_alloc&) {
    strip.ok = false;
  }
}

struct ReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

ImageHandle ReadPng(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& reason) {
    *error = path + ": " + reason;
    return nullptr;
  };
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(std::strerror(errno));
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    return fail("not a PNG file");
  }
  PngMessage message;
  ReadStruct png;
  png.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnReadWarning);
  if (png.png) png.info = png_create_info_struct(png.png);
  if (!png.info) return fail("out of memory");
  ReadInfo header;
  if (!ReadHeader(png.png, png.info, file.get(), &header)) return fail(std::string("unreadable PNG: ") + message.text);
  const std::string size = std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels";
  if (static_cast<std::int64_t>(header.width) * header.height > Image::kMaxPixels) {
    return fail("the image is too large (" + size + ")");
  }
  if (header.row_bytes != 4 * static_cast<png_size_t>(header.width)) return fail("unsupported PNG layout");
  ImageHandle image;
  try {
    image.reset(new Image(static_cast<int>(header.width), static_cast<int>(header.height), 1.0f,
                          static_cast<float>(header.aspect)));
  } catch (const std::bad_alloc&) {
    return fail("not enough memory for the image (" + size + ")");
  }
  if (!ReadRows(png.png, png.info, image->Rows)) return fail(std::string("unreadable PNG: ") + message.text);
  return image;
}

bool WritePng(std::FILE* file, const Image& image, std::string* error, const PngWriting& how) {
  const int level = std::clamp(how.compression, 0, 9);
  const std::size_t row_bytes = 1 + 4 * static_cast<std::size_t>(image.Width);
  const int rows_per_strip = static_cast<int>(std::max<std::size_t>(1, kStripBytes / row_bytes));
  const int strip_count = (image.Height + rows_per_strip - 1) / rows_per_strip;
  std::vector<Strip> strips;
  try {
    strips.resize(static_cast<std::size_t>(strip_count));
  } catch (const std::bad_alloc&) {
    *error = "cannot write the PNG: out of memory";
    return false;
  }
  for (int i = 0; i < strip_count; ++i) {
    strips[i].begin = i * rows_per_strip;
    strips[i].end = std::min(image.Height, (i + 1) * rows_per_strip);
  }
  // The strips go to the threads in turn; the file does not depend on how
  // many there are.
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < strip_count;) {
      CompressStrip(image, level, i == strip_count - 1, strips[i]);
    }
  };
  std::vector<std::thread> helpers;
  const int threads = std::clamp(how.threads, 1, strip_count);
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the strips are all taken all the same
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();

  uLong adler = adler32(0, nullptr, 0);
  for (const Strip& strip : strips) {
    if (!strip.ok) {
      *error = "cannot write the PNG: out of memory";
      return false;
    }
    adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.raw_bytes));
  }
  std::vector<std::uint8_t> head = PngHead(image);
  // The zlib stream's header: a 32 KB window, the level class, no
  // dictionary, and the check bits that make it a multiple of 31.
  const int level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned header = (0x78u << 8) | static_cast<unsigned>(level_class << 6);
  const std::uint8_t zlib_header[2] = {0x78, static_cast<std::uint8_t>((header + 31 - header % 31) & 0xFF)};
  std::vector<std::uint8_t> tail;
  AppendChunk(tail, "IDAT", {Byte(adler >> 24), Byte(adler >> 16), Byte(adler >> 8), Byte(adler)});
  AppendChunk(tail, "IEND", {});
  // The header rides in an IDAT chunk of its own before the strips'.
  AppendChunk(head, "IDAT", {zlib_header[0], zlib_header[1]});
  auto put = [&](const std::vector<std::uint8_t>& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  };
  bool written = put(head);
  for (const Strip& strip : strips) written = written && put(strip.chunk);
  written = written && put(tail) && std::fflush(file) == 0;
  if (!written) {
    *error = std::string("cannot write the PNG: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace fxhost
