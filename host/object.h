// The host's reference-counted objects and the values that flow through
// inputs and outputs: Number, Point and Image.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "host/tags.h"

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  // Takes one more reference.
  void Use() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one deletes the object.
  void Recycle();
  int References() const { return refs_.load(std::memory_order_relaxed); }

  // Adds tags to the object; objects without attributes ignore them.
  virtual void SetAttrs(const TagList& tags);

 private:
  std::atomic<int> refs_{1};
};

// Base of the values read from inputs and handed to outputs. Counts the live
// values so that tests see a temporary or an image that was never recycled.
class Parameter : public Object {
 public:
  Parameter();
  ~Parameter() override;
  virtual std::uint32_t Type() const = 0;  // NumberType, PointType or ImageType
  static long LiveCount();
};

class Number : public Parameter {
 public:
  explicit Number(double value = 0) : Value(value) {}
  std::uint32_t Type() const override { return NumberType; }
  operator double() const { return Value; }
  double Value;
};

class Point : public Parameter {
 public:
  Point(float x = 0, float y = 0) : X(x), Y(y) {}
  std::uint32_t Type() const override { return PointType; }
  float X, Y;  // fractions of the image width and height
};

// A picture of Width x Height pixels of 4 bytes (blue, green, red, alpha);
// row r starts at Rows[r]. Rows are contiguous, Width * 4 bytes apart.
class Image : public Parameter {
 public:
  static constexpr int kMaxSide = 1 << 16;
  static constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

  // Throws std::invalid_argument for a size outside 1..kMaxSide (or more
  // than kMaxPixels pixels) or a scale that is not a positive finite number,
  // and std::bad_alloc when the pixels cannot be allocated. The pixels are
  // not initialised.
  Image(int width, int height, float x_scale = 1.0f, float aspect = 1.0f);
  ~Image() override;
  std::uint32_t Type() const override { return ImageType; }

  std::uint8_t* Pixel(int x, int y) { return Rows[y] + 4 * static_cast<std::size_t>(x); }
  const std::uint8_t* Pixel(int x, int y) const { return Rows[y] + 4 * static_cast<std::size_t>(x); }
  std::uint8_t* Bytes() { return pixels_.get(); }
  const std::uint8_t* Bytes() const { return pixels_.get(); }
  std::size_t ByteCount() const { return 4 * static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height); }

  static long LiveCount();

  std::uint8_t** Rows;
  int Width;
  int Height;
  float XScale;  // pixel width
  float Aspect;  // pixel height in pixel widths

 private:
  std::unique_ptr<std::uint8_t[]> pixels_;
  std::unique_ptr<std::uint8_t*[]> rows_;
};

// Byte order of a pixel.
enum PixelByte { kBlue = 0, kGreen = 1, kRed = 2, kAlpha = 3 };
