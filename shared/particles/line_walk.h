// The integer walk along a line from one pixel to another that the emitter
// line and the streak share: one pixel along the major axis per step (y only
// when |dy| > |dx|), and along the minor axis when the error, starting at
// -major and growing by 2 minor per step, becomes positive.
#pragma once

#include <cstdlib>

namespace fx {

struct LineWalk {
  LineWalk(long long x0, long long y0, long long x1, long long y1)
      : x(x0), y(y0), sx(x1 < x0 ? -1 : 1), sy(y1 < y0 ? -1 : 1), y_major(std::llabs(y1 - y0) > std::llabs(x1 - x0)) {
    major = y_major ? std::llabs(y1 - y0) : std::llabs(x1 - x0);
    minor = y_major ? std::llabs(x1 - x0) : std::llabs(y1 - y0);
    err = -major;
  }

  void Step() {
    err += 2 * minor;
    if (err > 0) {
      (y_major ? x : y) += y_major ? sx : sy;
      err -= 2 * major;
    }
    (y_major ? y : x) += y_major ? sy : sx;
  }

  // Takes `steps` steps at once: the minor axis has then stepped
  // floor((2 minor steps + major - 1) / (2 major)) times. Ends of up to 2^31
  // pixels apart are exact.
  void Skip(long long steps) {
    using Wide = unsigned __int128;
    if (steps <= 0 || major == 0) return;
    const Wide travelled = Wide(2 * minor) * Wide(steps);
    const long long m = static_cast<long long>((travelled + Wide(major - 1)) / Wide(2 * major));
    err += static_cast<long long>(travelled - Wide(2 * major) * Wide(m));
    (y_major ? x : y) += (y_major ? sx : sy) * m;
    (y_major ? y : x) += (y_major ? sy : sx) * steps;
  }

  long long x, y;
  int sx, sy;
  bool y_major;
  long long major = 0, minor = 0, err = 0;
};

}  // namespace fx
