// Tests that every map-warp operator passes, compiled into each operator's
// test program and instantiated there with the operator's module:
//
//   INSTANTIATE_TEST_SUITE_P(Bleb, MapWarpSuite,
//                            ::testing::Values(fxtest::WarpOperator{"BlebOp", "BlebPlugIn", &Busy}),
//                            fxtest::WarpOperatorName);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/operator_table.h"
#include "host/testing/harness.h"

namespace fxtest {

struct WarpOperator {
  const char* module;       // "BlebOp"
  const char* registry_id;  // "BlebPlugIn"
  // Settings that move the picture everywhere.
  void (*busy)(OperatorHarness& op);
  // The edge combo's label or id, and settings that shrink the picture to
  // less than half its size about the middle.
  const char* edge;
  void (*shrink)(OperatorHarness& op);
};

std::string WarpOperatorName(const ::testing::TestParamInfo<WarpOperator>& info);

// The input resampled through a map as the operators resample (X, Y
// row-major, W x H each; the edge mode as the fill mode).
ImagePtr ResampleThrough(const Image& input, const float* x, const float* y, int fill_mode);

// The largest difference of any byte of two images of one size.
int LargestDifference(const Image& a, const Image& b);

// A map pass's planes (source columns X and rows Y), row-major.
struct MapPlanes {
  int width = 0;
  std::vector<float> x, y;
  float X(int j, int i) const { return x[static_cast<std::size_t>(i) * width + j]; }
  float Y(int j, int i) const { return y[static_cast<std::size_t>(i) * width + j]; }
};
// Every row of a map (a block with width and Row(i, x, y)).
template <class Map>
MapPlanes PlanesOf(const Map& map, int height) {
  const std::size_t w = static_cast<std::size_t>(map.width);
  MapPlanes p{map.width, std::vector<float>(w * height), std::vector<float>(w * height)};
  for (int i = 0; i < height; ++i) map.Row(i, &p.x[i * w], &p.y[i * w]);
  return p;
}
// A numpy reference map: the controls over a w x h frame of that pixel
// aspect, and its planes.
template <class Controls>
struct ReferenceCase {
  const char* name;
  int w, h;
  float aspect;
  Controls controls;
  const float* x;
  const float* y;
};
// X within tolerance of j and Y of i at every pixel (j, i).
void ExpectIdentity(const MapPlanes& planes, double tolerance);
// Every value within abs + rel |reference| of the reference planes.
void ExpectPlanesNear(const MapPlanes& planes, const float* x, const float* y, double abs, double rel);
// The operator's render of its connected input, within a level of the input
// resampled through the reference map, and unlike the input.
void ExpectPictureThrough(OperatorHarness& op, const Image& input, const float* x, const float* y);
// A render (in bands) that hands over a whole picture.
void ExpectWholePicture(OperatorHarness& op, int bands, const std::string& what);

// The module registers its class with the registration table's row `info`
// while it is loaded, and no longer after; the row holds `expected`.
void ExpectRegisteredWhileLoaded(const char* module, const fx::OperatorInfo& info, const fx::OperatorInfo& expected);

// After the reset button was pressed: one undo step of the button's label
// holding `changes` values; then, while the document is busy, a press sets
// nothing but the button.
void ExpectOneUndoStepAndNothingWhileBusy(OperatorHarness& op, const std::string& button, std::size_t changes);

// The hash of the operator's picture of `input` after `settings`, for 1 and
// 7 bands.
void ExpectPinnedHash(const WarpOperator& op, Image& input, void (*settings)(OperatorHarness&),
                      std::uint64_t hash);

class MapWarpSuite : public ::testing::TestWithParam<WarpOperator> {
 protected:
  OperatorHarness Make() const { return OperatorHarness(GetParam().module, GetParam().registry_id); }
  // Runs and expects a whole picture.
  static ImagePtr Render(OperatorHarness& op, const RunOptions& options);
};

}  // namespace fxtest
