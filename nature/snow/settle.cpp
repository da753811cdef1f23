/*
 * Decides whether a flake stays where it lands and accumulates the snow that does. The table must
 * be filled and the layers fitted before flakes are tested; each Stamp then raises the coverage
 * that later calls to Settles read.
 */
#include "nature/snow/settle.h"

#include <algorithm>
#include <new>

#include "host/crt.h"

namespace fx {

bool SettleRandomTable::Fill() {
  if (values_) return true;
  values_.reset(new (std::nothrow) RandomTable);
  if (!values_) return false;
  crt::Generator generator(kSettleTableSeed);
  for (int i = 0; i < kSettleTableSkip; ++i) generator.next();
  values_->FillFraction(generator);
  return true;
}

bool Settles(int matte_red, int coverage, float t, float probability) {
  // With probability 0.05, a t of 0.03 settles on the matte but not on snow, where the limit is
  // 0.025.
  if (matte_red >= 129) return t < probability;
  return coverage > 128 && t < probability * 0.5f;
}

bool SettleLayers::Fit(int width, int height) {
  if (Ready() && width == width_ && height == height_) return true;
  Release();
  if (width <= 0 || height <= 0) return false;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  coverage_.reset(new (std::nothrow) std::uint8_t[pixels]);
  if (!coverage_ || !colour_.Allocate(width, height)) {
    Release();
    return false;
  }
  // Set before Clear, which takes its extent from them; the new coverage bytes are uninitialised
  // until then.
  width_ = width;
  height_ = height;
  Clear();
  return true;
}

void SettleLayers::Release() {
  coverage_.reset();
  colour_.Release();
  width_ = height_ = 0;
}

void SettleLayers::Clear() {
  // A restart can come before the first Fit, when there is nothing to clear.
  if (!Ready()) return;
  std::fill_n(coverage_.get(), static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
  for (int y = 0; y < height_; ++y) colour_.ClearRow(y);
}

void SettleLayers::Stamp(const SquareKernel& kernel, PixelPos head, int row_step, Rgb colour, int alpha) {
  StampKernel(kernel, head, row_step, width_, Band{0, height_}, [&](int x, int y, int weight) {
    const int o = alpha * weight;
    std::uint8_t& coverage = coverage_[Offset(x, y)];
    // Alpha 200 and weight 128 add 100, so coverage 60 becomes 160, enough for later flakes to
    // settle off the matte.
    coverage = static_cast<std::uint8_t>(std::min(255, coverage + (o >> 8)));
    // Capping w at 256 keeps the old colour's share from going negative.
    const int w = o < 65792 ? o >> 8 : 256, keep = 256 - w;
    std::uint8_t* px = colour_.Pixel(x, y);
    px[kLayerRed] = static_cast<std::uint8_t>((colour.red * w + px[kLayerRed] * keep) >> 8);
    px[kLayerGreen] = static_cast<std::uint8_t>((colour.green * w + px[kLayerGreen] * keep) >> 8);
    px[kLayerBlue] = static_cast<std::uint8_t>((colour.blue * w + px[kLayerBlue] * keep) >> 8);
    px[kLayerAlpha] = static_cast<std::uint8_t>((alpha * w + px[kLayerAlpha] * keep) >> 8);
  });
}

}  // namespace fx
