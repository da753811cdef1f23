// The passes that change the television picture's tone: the black-and-white
// set, brightness, contrast and colour, and the over-sharpened edges; and
// the plain transfers between the passes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "film/tv/tv_params.h"
#include "shared/bytes/clamp_byte.h"

namespace tv {

using fx::kAbgrAlpha;
using fx::kAbgrBlue;
using fx::kAbgrGreen;
using fx::kAbgrRed;

void TransferRows(const Transfer& t, fx::Band rows, const fx::AbortTest& aborted) {
  const std::size_t bytes = 4 * static_cast<std::size_t>(t.to.width);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    switch (t.kind) {
      case Transfer::kCopy:
        std::memcpy(t.to.Row(y), t.from.Row(y), bytes);
        break;
      case Transfer::kImageToAbgr:
        fx::ImageRowToAbgr(t.from.Row(y), t.to.Row(y), t.to.width);
        break;
      case Transfer::kAbgrToImage:
        fx::AbgrRowToImage(t.from.Row(y), t.to.Row(y), t.to.width);
        break;
      case Transfer::kClear:
        std::memset(t.to.Row(y), 0, bytes);
        break;
    }
  }
}

void BwRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* in = p.input->Rows[y];
    std::uint8_t* out = p.b->Row(y);
    for (int x = 0; x < p.width; ++x, in += 4, out += 4) {
      const auto e = static_cast<std::uint8_t>(fx::GreyOf(in[kRed], in[kGreen], in[kBlue]));
      out[kAbgrAlpha] = in[kAlpha];
      out[kAbgrBlue] = out[kAbgrGreen] = out[kAbgrRed] = e;
    }
  }
}

void ColourRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  const fx::ToneTerms& t = p.tone;
  const bool colour = p.colour_mode == kColourTv;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* in = p.a->Row(y);
    std::uint8_t* out = p.b->Row(y);
    for (int x = 0; x < p.width; ++x, in += 4, out += 4) {
      int r = t.Tone(in[kAbgrRed]), g = t.Tone(in[kAbgrGreen]), b = t.Tone(in[kAbgrBlue]);
      if (colour) t.GainAndSaturate(r, g, b);
      out[kAbgrAlpha] = static_cast<std::uint8_t>(t.Tone(in[kAbgrAlpha]));
      out[kAbgrBlue] = static_cast<std::uint8_t>(b);
      out[kAbgrGreen] = static_cast<std::uint8_t>(g);
      out[kAbgrRed] = static_cast<std::uint8_t>(r);
    }
  }
}

std::array<std::uint8_t, 4> RaisedBlank(const std::array<std::uint8_t, 4>& blank, float contrast) {
  std::array<std::uint8_t, 4> raised;
  for (int c = 0; c < 4; ++c) raised[c] = static_cast<std::uint8_t>(fx::ClampByte(static_cast<float>(blank[c]) + contrast));
  return raised;
}

EdgeTaps MakeEdgeTaps(float edge_width, float edge_depth, int width) {
  const float r = edge_width >= 0.01f ? edge_width : 0.01f;  // NaN too
  // From 2 half >= W on no row is written, whatever the taps.
  const int half = static_cast<int>(std::min(std::ceil(static_cast<double>(r)), static_cast<double>(width)));
  EdgeTaps taps;
  taps.half = half;
  taps.middle = fx::TruncToInt((edge_depth + 1) * 1024);
  taps.side = fx::TruncToInt(-edge_depth / static_cast<float>(2 * half) * 1024);
  return taps;
}

// All side taps are equal, so each sum is the middle tap on the pixel plus
// the side tap on the window's sum without it; the window slides along the
// row. Exact: every term is an integer.
void EdgeRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  const int w = p.width;
  const int half = p.edge.half;
  const std::int64_t middle = p.edge.middle, side = p.edge.side;
  if (half >= w - half) return;  // every row is left alone
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* src = p.b->Row(y);
    std::uint8_t* out = p.a->Row(y);
    std::int64_t window[4] = {0, 0, 0, 0};
    for (int x = 0; x <= 2 * half; ++x)
      for (int c = 0; c < 4; ++c) window[c] += src[4 * x + c];
    for (int x = half; x < w - half; ++x) {
      for (int c = 0; c < 4; ++c) {
        const std::int64_t v = src[4 * x + c];
        const std::int64_t s = middle * v + side * (window[c] - v);
        out[4 * x + c] = static_cast<std::uint8_t>(s < 0 ? 0 : s >= 262144 ? 255 : s >> 10);
      }
      if (x + half + 1 < w)
        for (int c = 0; c < 4; ++c) window[c] += src[4 * (x + half + 1) + c] - src[4 * (x - half) + c];
    }
  }
}

}  // namespace tv
