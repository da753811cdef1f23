// A tape played fast forward (noise bars and lines jumping sideways) and the
// ghosts of a multipath signal (fainter copies shifted sideways). Their
// randomness comes from the random table, by position.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "film/tv/tv_params.h"
#include "shared/bytes/clamp_byte.h"

namespace tv {

GhostOffsets MakeGhostOffsets(float offset) {
  GhostOffsets t{};
  std::int64_t h = fx::TruncToInt(-offset);
  for (int j = 1; j <= kMaxGhosts; ++j) {
    t[j] = t[j - 1] + h;
    h = fx::TruncToInt(static_cast<double>(h) * 0.8);
  }
  return t;
}

FastForwardBars FastForwardBarsOf(float aspect, int height) {
  FastForwardBars bars;
  // A pixel aspect beyond 20 would make the bars 0 rows tall.
  bars.d = std::max(1, fx::TruncToInt(20 / aspect));
  bars.e = (height - 4 * bars.d) / 4;
  bars.start = fx::TruncToInt(35 / aspect);
  return bars;
}

void FastForwardRows(const TVFrameParameters& p, fx::Band rows, std::int64_t counter, const fx::AbortTest& aborted) {
  const int w = p.width;
  const FastForwardBars& bars = p.bars;
  const fx::RandomTable& rt = *p.random;
  const float q = p.ff_random;
  std::int64_t c = counter;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::int64_t first = static_cast<std::int64_t>(y) * w;
    const std::int64_t k = fx::TruncToInt(static_cast<float>(first) * q * 10);
    c = bars.Next(c);
    const std::int64_t lo = std::abs(fx::TruncToInt(rt[k + 10] * 5)) + bars.e;
    const std::int64_t l = std::abs(fx::TruncToInt(rt[k + 33] * 5));
    const std::int64_t shift = fx::TruncToInt(rt[k] * static_cast<float>(p.ff_speed) * p.ff_smear);
    const std::uint8_t* src = p.b->Row(y);
    std::uint8_t* out = p.a->Row(y);
    if (lo <= c && c <= bars.e + bars.d * l) {
      const float level = static_cast<float>(c - bars.e) / static_cast<float>(bars.d);
      for (int x = 0; x < w; ++x, out += 4) {
        const float o = std::abs(rt[fx::TruncToInt(q * static_cast<float>(x + first))]);
        const auto v = static_cast<std::uint8_t>(level >= o ? 0 : fx::TruncToInt(o * 255));
        std::memset(out, v, 4);
      }
      continue;
    }
    for (int x = 0; x < w; ++x, out += 4) {
      const std::int64_t from = x + shift;
      if (from >= 0 && from < w) {
        std::memcpy(out, src + 4 * from, 4);
      } else {
        std::memset(out, 0, 4);
      }
    }
  }
}

// For i = n down to 0 the copy shifted by T[i], weighted, is added to what
// the destination holds and the sum scaled by 0.66; the farther the ghost,
// the smaller its weight, and the picture itself (i = 0) has weight 1.
namespace {

// trunc(trunc(weight x source + destination) x 0.66), clamped, for `count`
// bytes. With a weight of moderate size every value fits an int and the
// conversions need no guard, so the loop vectorises.
void AddEcho(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int count, float weight) {
  if (std::abs(weight) <= 1e6f) {
    for (int k = 0; k < count; ++k) {
      const int sum = static_cast<int>(weight * static_cast<float>(src[k]) + static_cast<float>(dst[k]));
      dst[k] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(sum * 0.66), 0, 255));
    }
    return;
  }
  for (int k = 0; k < count; ++k) {
    const int sum = fx::TruncToInt(weight * static_cast<float>(src[k]) + static_cast<float>(dst[k]));
    dst[k] = static_cast<std::uint8_t>(fx::ClampByte(fx::TruncToInt(sum * 0.66)));
  }
}

}  // namespace

void GhostRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  const int w = p.width;
  const int n = p.ghost_count;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    const std::uint8_t* src = p.b->Row(y);
    std::uint8_t* out = p.a->Row(y);
    for (int i = n; i >= 0; --i) {
      const float weight = i == 0 ? 1.0f
                                  : p.ghost_brightness * 0.5f *
                                        (static_cast<float>(1 - i) / static_cast<float>(n) + 1.0f);
      const std::int64_t offset = p.ghost_offsets[i];
      for (int x = 0; x < w;) {
        const std::int64_t g = CyclePosition(offset + x, w);
        if (g >= w) {  // the blanking, one pixel at a time
          AddEcho(p.blank.data(), out + 4 * x, 4, weight);
          ++x;
          continue;
        }
        // On the line the source columns run on one by one up to its end.
        const int run = static_cast<int>(std::min<std::int64_t>(w - g, w - x));
        AddEcho(src + 4 * g, out + 4 * x, 4 * run, weight);
        x += run;
      }
    }
  }
}

}  // namespace tv
