#include "filters/sharpen/sharpen_transform.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "filters/sharpen/sharpen_kernel.h"

namespace fx {
namespace {

constexpr std::uint64_t kP = kNttPrime;
constexpr std::uint64_t kEpsilon = 0xFFFFFFFFu;  // 2^64 mod p
constexpr std::uint64_t kGenerator = 7;          // of the multiplicative group mod p

// Branch-free: the comparisons pick with masks, as the data gives no
// pattern to predict.
inline std::uint64_t Mask(bool b) { return std::uint64_t{0} - static_cast<std::uint64_t>(b); }

inline std::uint64_t AddMod(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  // Past 2^64 or past p, less p: past 2^64, s - p wraps to the sum less p.
  return s - (Mask((s < a) | (s >= kP)) & kP);
}

inline std::uint64_t SubMod(std::uint64_t a, std::uint64_t b) { return a - b + (Mask(a < b) & kP); }

// With x = hi 2^64 + lo and hi = h1 2^32 + h0: 2^64 = 2^32 - 1 and
// 2^96 = -1 (mod p), so x = lo - h1 + h0 (2^32 - 1).
inline std::uint64_t MulMod(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 x = static_cast<unsigned __int128>(a) * b;
  const auto lo = static_cast<std::uint64_t>(x);
  const auto hi = static_cast<std::uint64_t>(x >> 64);
  const std::uint64_t h1 = hi >> 32, h0 = hi & kEpsilon;
  const std::uint64_t t = lo - h1 - (Mask(lo < h1) & kEpsilon);  // a borrow of 2^64 is 2^32 - 1 less
  const std::uint64_t u = h0 * kEpsilon;
  const std::uint64_t r = t + u;
  const std::uint64_t v = r + (Mask(r < u) & kEpsilon);  // a carry of 2^64 is 2^32 - 1 more
  return v - (Mask(v >= kP) & kP);
}

std::uint64_t PowMod(std::uint64_t base, std::uint64_t exponent) {
  std::uint64_t result = 1;
  for (; exponent; exponent >>= 1) {
    if (exponent & 1) result = MulMod(result, base);
    base = MulMod(base, base);
  }
  return result;
}

int PowerOfTwoAtLeast(int v) {
  int n = 1;
  while (n < v) n *= 2;
  return n;
}

template <class T>
std::unique_ptr<T[]> Allocate(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

}  // namespace

bool NttPlan::Make(int n) {
  n_ = n;
  const std::size_t size = static_cast<std::size_t>(n);
  forward_ = Allocate<std::uint64_t>(size);
  inverse_ = Allocate<std::uint64_t>(size);
  reversed_ = Allocate<std::uint32_t>(size);
  if (!forward_ || !inverse_ || !reversed_) return false;
  for (int len = 1; len < n; len *= 2) {
    const std::uint64_t root = PowMod(kGenerator, (kP - 1) / (2 * static_cast<std::uint64_t>(len)));
    const std::uint64_t inverse_root = PowMod(root, kP - 2);
    std::uint64_t w = 1, v = 1;
    for (int j = 0; j < len; ++j) {
      forward_[static_cast<std::size_t>(len + j)] = w;
      inverse_[static_cast<std::size_t>(len + j)] = v;
      w = MulMod(w, root);
      v = MulMod(v, inverse_root);
    }
  }
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  for (int i = 0; i < n; ++i) {
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((static_cast<std::uint32_t>(i) >> b) & 1u) << (bits - 1 - b);
    reversed_[static_cast<std::size_t>(i)] = r;
  }
  return true;
}

// Decimation in frequency: the butterflies from the widest down.
void NttPlan::Forward(std::uint64_t* x) const {
  for (int len = n_ / 2; len >= 1; len /= 2) {
    const std::uint64_t* w = forward_.get() + len;
    for (int start = 0; start < n_; start += 2 * len) {
      std::uint64_t* a = x + start;
      std::uint64_t* b = a + len;
      for (int j = 0; j < len; ++j) {
        const std::uint64_t u = a[j], v = b[j];
        a[j] = AddMod(u, v);
        b[j] = MulMod(SubMod(u, v), w[j]);
      }
    }
  }
}

// Decimation in time with the inverse roots: the butterflies from the
// narrowest up.
void NttPlan::Inverse(std::uint64_t* x) const {
  for (int len = 1; len < n_; len *= 2) {
    const std::uint64_t* w = inverse_.get() + len;
    for (int start = 0; start < n_; start += 2 * len) {
      std::uint64_t* a = x + start;
      std::uint64_t* b = a + len;
      for (int j = 0; j < len; ++j) {
        const std::uint64_t u = a[j], v = MulMod(b[j], w[j]);
        a[j] = AddMod(u, v);
        b[j] = SubMod(u, v);
      }
    }
  }
}

bool SharpenTransform::Plan(int r, int width, int height) {
  r_ = r;
  width_ = width;
  height_ = height;
  reach_x_ = std::min(r - 1, width - 1);
  reach_y_ = std::min(r - 1, height - 1);
  nx_ = PowerOfTwoAtLeast(width + reach_x_);
  ny_ = PowerOfTwoAtLeast(height + reach_y_);
  if (!row_plan_.Make(nx_) || !column_plan_.Make(ny_)) return false;
  half_x_ = static_cast<std::size_t>(nx_ / 2 + 1);
  half_y_ = static_cast<std::size_t>(ny_ / 2 + 1);
  half_index_y_ = Allocate<std::uint32_t>(static_cast<std::size_t>(ny_));
  kernel_rows_ = Allocate<std::uint64_t>(static_cast<std::size_t>(reach_y_ + 1) * half_x_);
  kernel_ = Allocate<std::uint64_t>(half_x_ * half_y_);
  if (!half_index_y_ || !kernel_rows_ || !kernel_) return false;
  for (int j = 0; j < ny_; ++j) {
    const int v = column_plan_.FrequencyAt(j);
    half_index_y_[static_cast<std::size_t>(j)] = static_cast<std::uint32_t>(std::min(v, ny_ - v));
  }
  scale_ = PowMod(static_cast<std::uint64_t>(nx_) * static_cast<std::uint64_t>(ny_), kP - 2);
  return true;
}

std::size_t SharpenTransform::ScratchSize() const {
  return std::max(static_cast<std::size_t>(nx_), static_cast<std::size_t>(kColumnBlock) * static_cast<std::size_t>(ny_));
}

namespace {

// value(d) at d and at n - d for d = 0 .. reach, 0 elsewhere: a symmetric
// run about 0 wrapped onto a cycle of n.
template <class Value>
void WrapSymmetric(std::uint64_t* into, int n, int reach, Value value) {
  std::fill(into, into + n, 0);
  for (int d = 0; d <= reach; ++d) {
    into[d] = value(d);
    if (d > 0) into[n - d] = value(d);
  }
}

// The frequencies 0 .. half - 1 of a forward result, by frequency.
void KeepLowerHalf(const NttPlan& plan, const std::uint64_t* result, std::size_t half, std::uint64_t scale,
                   std::uint64_t* out) {
  for (int i = 0; i < plan.Size(); ++i) {
    const int f = plan.FrequencyAt(i);
    if (static_cast<std::size_t>(f) < half) out[f] = MulMod(result[i], scale);
  }
}

}  // namespace

// Row di of the window, dj = -hx .. hx, wrapped onto Nx; its transform by
// frequency, the mirror half left out.
void SharpenTransform::KernelRow(int di, std::uint64_t* scratch) {
  WrapSymmetric(scratch, nx_, reach_x_, [&](int dj) { return static_cast<std::uint64_t>(SharpenWeight(r_, di, dj)); });
  row_plan_.Forward(scratch);
  KeepLowerHalf(row_plan_, scratch, half_x_, 1, kernel_rows_.get() + static_cast<std::size_t>(di) * half_x_);
}

// Frequency u of the rows di = -hy .. hy, wrapped onto Ny: the window's
// transform at (v, u) for v up to Ny / 2, with the scale of both inverses.
void SharpenTransform::KernelColumn(int u, std::uint64_t* scratch) {
  WrapSymmetric(scratch, ny_, reach_y_, [&](int di) {
    return kernel_rows_[static_cast<std::size_t>(di) * half_x_ + static_cast<std::size_t>(u)];
  });
  column_plan_.Forward(scratch);
  KeepLowerHalf(column_plan_, scratch, half_y_, scale_, kernel_.get() + static_cast<std::size_t>(u) * half_y_);
}

bool SharpenTransform::StartChannels() {
  kernel_rows_.reset();
  if (!plane_) plane_ = Allocate<std::uint64_t>(static_cast<std::size_t>(height_) * static_cast<std::size_t>(nx_));
  return plane_ != nullptr;
}

void SharpenTransform::ImageRow(const Image& image, int channel, int y) {
  std::uint64_t* row = plane_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(nx_);
  const std::uint8_t* in = image.Rows[y] + channel;
  for (int x = 0; x < width_; ++x) row[x] = in[4 * x];
  std::fill(row + width_, row + nx_, 0);
  row_plan_.Forward(row);
}

// Each column, read a block at a time so that the plane is walked along its
// rows: its transform, times the window's, transformed back; the rows below
// the picture hold nothing and are dropped.
void SharpenTransform::Columns(int first, int count, std::uint64_t* scratch) {
  const std::size_t stride = static_cast<std::size_t>(nx_);
  const std::size_t length = static_cast<std::size_t>(ny_);
  for (int y = 0; y < height_; ++y) {
    const std::uint64_t* row = plane_.get() + static_cast<std::size_t>(y) * stride + first;
    for (int t = 0; t < count; ++t) scratch[static_cast<std::size_t>(t) * length + static_cast<std::size_t>(y)] = row[t];
  }
  for (int t = 0; t < count; ++t) {
    std::uint64_t* column = scratch + static_cast<std::size_t>(t) * length;
    std::fill(column + height_, column + ny_, 0);
    column_plan_.Forward(column);
    const int u = row_plan_.FrequencyAt(first + t);
    const std::uint64_t* window = kernel_.get() + static_cast<std::size_t>(std::min(u, nx_ - u)) * half_y_;
    for (int j = 0; j < ny_; ++j) column[j] = MulMod(column[j], window[half_index_y_[static_cast<std::size_t>(j)]]);
    column_plan_.Inverse(column);
  }
  for (int y = 0; y < height_; ++y) {
    std::uint64_t* row = plane_.get() + static_cast<std::size_t>(y) * stride + first;
    for (int t = 0; t < count; ++t) row[t] = scratch[static_cast<std::size_t>(t) * length + static_cast<std::size_t>(y)];
  }
}

const std::uint64_t* SharpenTransform::SumsOfRow(int y) {
  std::uint64_t* row = plane_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(nx_);
  row_plan_.Inverse(row);
  return row;
}

namespace {

// Butterflies of a transform of length n.
double Butterflies(double n) { return n / 2 * std::log2(std::max(n, 2.0)); }

// What a butterfly costs in multiply-adds of the direct sums (which add two
// taps a vector lane at a time), measured both ways on 2K frames: they cost
// the same near a 70-pixel radius.
constexpr double kButterflyCost = 134;

}  // namespace

bool PreferSharpenTransform(int r, int width, int height) {
  const double h = r - 1;
  const double w = width, hgt = height;
  const double direct = hgt * std::min(h + 1, hgt) * (std::min(h, w - 1) + 1) * 4 * w;
  const double reach_x = std::min(h, w - 1), reach_y = std::min(h, hgt - 1);
  const double nx = PowerOfTwoAtLeast(static_cast<int>(w + reach_x));
  const double ny = PowerOfTwoAtLeast(static_cast<int>(hgt + reach_y));
  const double transform = 4 * (2 * hgt * Butterflies(nx) + 2 * nx * Butterflies(ny)) +
                           (reach_y + 1) * Butterflies(nx) + (nx / 2 + 1) * Butterflies(ny);
  return transform * kButterflyCost < direct;
}

}  // namespace fx
