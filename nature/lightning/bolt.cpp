/*
 * Builds the bolt as lists of points: MainPath sets the coarse channel, each SubdivideOnce call
 * nearly doubles a path's points, and PickBranches reads a path to place forks, of which it
 * returns just the two ends. The functions share nothing but the thread's random generator, so
 * changing the order of calls, or the number of draws in one, changes what is drawn after it.
 */
#include "nature/lightning/bolt.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "frame/frame_operator.h"
#include "shared/random/random_helpers.h"

namespace lightning {

namespace {

constexpr double kDegree = 0.017453292522222223;

// The unit direction of (dx, dy) and its length; a direction no longer than
// `tiny` stays as it is.
struct Direction {
  double x, y, length;
};
Direction DirectionOf(double dx, double dy, double tiny) {
  const double length = std::sqrt(dx * dx + dy * dy);
  if (length > tiny) return {dx / length, dy / length, length};
  return {dx, dy, length};
}

}  // namespace

Path MainPath(PointF start, PointF end) {
  const Direction d = DirectionOf(static_cast<double>(end.x) - start.x, static_cast<double>(end.y) - start.y, 1e-6);
  const int inner = static_cast<int>(fx::RandomFraction() * 2);
  // For a horizontal line of length 200 with one inner point, t is 100, and the point lands 90 to
  // 110 along the line and up to 60 to either side.
  const double t = d.length / (inner + 1);
  Path path{start};
  for (int i = 1; i <= inner; ++i) {
    const double along = fx::RandomSigned() * t * 0.1 + i * t;
    const double across_x = fx::RandomSigned();
    const double across_y = fx::RandomSigned();
    path.push_back({fx::ToFloat(start.x + along * d.x + across_x * -d.y * d.length * 0.3),
                    fx::ToFloat(start.y + along * d.y + across_y * d.x * d.length * 0.3)});
  }
  path.push_back(end);
  return path;
}

Path SubdivideOnce(const Path& path, double push) {
  Path out;
  if (path.empty()) return out;
  // An empty path has returned by now; its 2 * 0 - 1 would wrap to a huge size.
  out.reserve(2 * path.size() - 1);
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const PointF p = path[i], q = path[i + 1];
    const Direction e = DirectionOf(static_cast<double>(q.x) - p.x, static_cast<double>(q.y) - p.y, 1e-6);
    // Drawn in statements of their own, because C++ leaves the evaluation order of operands within
    // one expression open.
    const double shift_x = fx::RandomSigned();
    const double shift_y = fx::RandomSigned();
    const double mx = (static_cast<double>(p.x) + q.x) / 2 + shift_x * 0.3 * e.x * e.length;
    const double my = (static_cast<double>(p.y) + q.y) / 2 + shift_y * 0.3 * e.y * e.length;
    out.push_back(p);
    // From (0, 0) to (10, 0) with shift_x 0.5 and push 2, the midpoint (5, 0) moves to (6.5, 2).
    out.push_back({fx::ToFloat(mx + push * -e.y), fx::ToFloat(my + push * e.x)});
  }
  out.push_back(path.back());
  return out;
}

std::vector<Branch> PickBranches(const Path& path, const BranchSteps& steps) {
  std::vector<Branch> branches;
  const long long n = static_cast<long long>(path.size());
  const long long limit = static_cast<long long>(n * 0.85);
  // Position + ahead stays inside the path, as 0.85 n + 0.07 n is below n: 129 points give at most
  // 109 + 9 = 118. Under 15 points ahead is 0 and the branches have no length.
  const long long ahead = static_cast<long long>(n * 0.07);
  long long position = 0;
  // Ends once the store is full: with dense branches the step is 0 and the
  // position would never move.
  while (position < limit && branches.size() < kMaxBranches) {
    position += std::max(0, fx::TruncToInt((fx::RandomFraction() * steps.spread + steps.base) * n));
    if (position > limit) break;
    const PointF start = path[position];
    const PointF to = path[position + ahead];
    const Direction d = DirectionOf(static_cast<double>(to.x) - start.x, static_cast<double>(to.y) - start.y, 0.0001);
    double angle = (steps.min_angle + fx::RandomFraction() * (steps.max_angle - steps.min_angle)) * kDegree;
    if (fx::RandomFraction() < 0.5) angle = -angle;
    if (d.x != 0 || d.y != 0) angle += std::atan2(d.y, d.x);
    const double length = (fx::RandomFraction() * 2 + 2) * d.length;
    branches.push_back({start, {fx::ToFloat(start.x + length * std::cos(angle)),
                                fx::ToFloat(start.y + length * std::sin(angle))}});
  }
  return branches;
}

std::unique_ptr<float[]> WobbleProfile(int n, double wobble) {
  if (n <= 0) return nullptr;
  std::unique_ptr<float[]> profile(new (std::nothrow) float[static_cast<std::size_t>(n)]());
  if (!profile) return nullptr;
  // Sinusoid 0 is a constant that the scaling below takes out again, but its two draws hold their
  // place in the random sequence.
  for (int i = 0; i < 12; ++i) {
    const double phase = fx::RandomSigned() * 3.14159;
    const float amplitude = fx::RandomFraction();
    for (int s = 0; s < n; ++s) {
      profile[s] = static_cast<float>(profile[s] + amplitude * std::sin(phase + static_cast<double>(s * i) * (6.28318 / n)));
    }
  }
  const auto [low, high] = std::minmax_element(profile.get(), profile.get() + n);
  const float least = *low, greatest = *high;
  if (!(greatest > least)) {
    std::fill_n(profile.get(), n, 255.0f);
    return profile;
  }
  for (int s = 0; s < n; ++s) {
    // Wobble 0.4 runs from 153 to 255, with 204 halfway.
    profile[s] = static_cast<float>((1 - wobble + wobble * (profile[s] - least) / (greatest - least)) * 255);
  }
  return profile;
}

}  // namespace lightning
