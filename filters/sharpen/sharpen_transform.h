// The Sharpen window sums of large radii, exactly, at a cost that does not
// grow with the radius: the correlation of each channel with the window
// through a number-theoretic transform (arithmetic modulo the prime
// 2^64 - 2^32 + 1, whose roots of unity of every power-of-two order up to
// 2^32 exist). A sum is below 255 x 256 x 2^28 < 2^44, far below the prime,
// so the residue is the sum itself.
//
// The channel is zero-padded to Nx x Ny, powers of two at least W + hx and
// H + hy, where hx and hy are the reaches of the window that can still meet
// the picture: cyclic correlation then wraps nothing onto it. The window is
// symmetric in both axes, and so is its transform: half of it is kept both
// ways.
//
// The work comes in passes, each a loop whose items are independent (the
// operator spreads them over bands):
//   1. KernelRow(di) for di = 0 .. KernelRowCount() - 1;
//   2. KernelColumn(u) for u = 0 .. KernelColumnCount() - 1; then
//      StartChannels();
//   then for each channel:
//   3. ImageRow(image, channel, y) for every row;
//   4. Columns(first, count) over 0 .. ColumnCount() - 1, kColumnBlock at a
//      time;
//   5. SumsOfRow(y) for every row: the window sums of the channel.
// A pass's items may run at the same time on different threads, each with
// scratch of ScratchSize() words of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/object.h"

namespace fx {

// Arithmetic modulo kNttPrime on canonical residues.
inline constexpr std::uint64_t kNttPrime = 0xFFFFFFFF00000001u;

// A transform of length n (a power of two): forward from natural order to
// bit-reversed order, inverse back, the inverse leaving everything times n.
class NttPlan {
 public:
  bool Make(int n);  // false when memory runs out
  int Size() const { return n_; }
  void Forward(std::uint64_t* x) const;
  void Inverse(std::uint64_t* x) const;
  // The frequency held at position i of a forward result.
  int FrequencyAt(int i) const { return static_cast<int>(reversed_[static_cast<std::size_t>(i)]); }

 private:
  int n_ = 0;
  // Root of order 2 len to the power j at len + j (inverse roots likewise).
  std::unique_ptr<std::uint64_t[]> forward_, inverse_;
  std::unique_ptr<std::uint32_t[]> reversed_;
};

class SharpenTransform {
 public:
  static constexpr int kColumnBlock = 8;

  // For the window of radius r over a width x height picture; false when
  // memory runs out.
  bool Plan(int r, int width, int height);

  int KernelRowCount() const { return reach_y_ + 1; }
  int KernelColumnCount() const { return nx_ / 2 + 1; }
  int ColumnCount() const { return nx_; }
  std::size_t ScratchSize() const;

  void KernelRow(int di, std::uint64_t* scratch);
  void KernelColumn(int u, std::uint64_t* scratch);
  // Frees the kernel rows and makes the channel plane; false when memory
  // runs out.
  bool StartChannels();
  void ImageRow(const Image& image, int channel, int y);
  void Columns(int first, int count, std::uint64_t* scratch);
  // The window sums S of row y of the channel, at x = 0 .. width - 1. Valid
  // until the next channel's rows.
  const std::uint64_t* SumsOfRow(int y);

 private:
  int r_ = 0, width_ = 0, height_ = 0;
  int reach_x_ = 0, reach_y_ = 0;  // hx, hy
  int nx_ = 0, ny_ = 0;
  NttPlan row_plan_, column_plan_;
  std::size_t half_x_ = 0, half_y_ = 0;  // Nx / 2 + 1, Ny / 2 + 1
  std::unique_ptr<std::uint32_t[]> half_index_y_;  // the half frequency of each column position
  std::uint64_t scale_ = 1;  // 1 / (Nx Ny)
  std::unique_ptr<std::uint64_t[]> kernel_rows_;  // (hy + 1) x half_x_, by frequency
  std::unique_ptr<std::uint64_t[]> kernel_;       // half_x_ x half_y_, by frequency, times scale_
  std::unique_ptr<std::uint64_t[]> plane_;        // H x Nx, a channel in its passes
};

// Whether the transform does the window of radius r over a width x height
// picture faster than the direct sums (the two give the same sums).
bool PreferSharpenTransform(int r, int width, int height);

}  // namespace fx
