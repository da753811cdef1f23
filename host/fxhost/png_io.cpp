#include "host/fxhost/png_io.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace fxhost {
namespace {

// libpng reports errors by longjmp. Every call that can fail is made inside
// the functions below, each behind its own setjmp and holding no object with
// a destructor, so that the jump skips no C++ clean-up.
struct PngMessage {
  char text[200] = "";
};

void OnError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngMessage*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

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

// libpng's own writer reports any failure as "Write Error": this one tells
// why (a full disk, a file-size limit).
void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
  if (std::fwrite(data, 1, length, static_cast<std::FILE*>(png_get_io_ptr(png))) != length) {
    png_error(png, std::strerror(errno));
  }
}

void FlushFile(png_structp png) {
  if (std::fflush(static_cast<std::FILE*>(png_get_io_ptr(png))) != 0) png_error(png, std::strerror(errno));
}

bool WriteRows(png_structp png, png_infop info, std::FILE* file, const Image& image, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, file, WriteBytes, FlushFile);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width), static_cast<png_uint_32>(image.Height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image.Aspect != 1.0f) {
    // Pixels per unit across and down, in the ratio of the aspect.
    constexpr double kScale = 1e6;
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    const double aspect = image.Aspect;
    const double x = aspect >= 1 ? std::min(kMax, std::round(aspect * kScale)) : kScale;
    const double y = aspect >= 1 ? kScale : std::min(kMax, std::round(kScale / aspect));
    png_set_pHYs(png, info, static_cast<png_uint_32>(x), static_cast<png_uint_32>(y), PNG_RESOLUTION_UNKNOWN);
  }
  png_write_info(png, info);
  png_set_bgr(png);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

struct ReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct WriteStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStruct() { png_destroy_write_struct(&png, info ? &info : nullptr); }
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

bool WritePng(std::FILE* file, const Image& image, std::string* error) {
  PngMessage message;
  WriteStruct png;
  png.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
  if (png.png) png.info = png_create_info_struct(png.png);
  if (!png.info) {
    *error = "out of memory";
    return false;
  }
  if (!WriteRows(png.png, png.info, file, image, const_cast<png_bytepp>(image.Rows))) {
    *error = std::string("cannot write the PNG: ") + message.text;
    return false;
  }
  return true;
}

}  // namespace fxhost
