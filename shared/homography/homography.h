// Projective maps between two planes: fitted to point pairs by linear least
// squares through a Golub-Reinsch singular value decomposition, and applied to
// points. The numeric routines work on 1-based arrays of doubles taken from
// the C allocator, v[lo..hi] and a[rlo..rhi][clo..chi].
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

namespace fx {

struct PlanePoint {
  double x, y;
};

// u = (a*x + b*y + c) / (g*x + h*y + 1), v = (d*x + e*y + f) / (g*x + h*y + 1).
struct Homography {
  double a, b, c, d, e, f, g, h;
};

// Fits the map taking src[k] onto dst[k], k < n, in the least-squares sense.
// Null when n < 4, when a coordinate or a product of coordinates is not finite,
// when the points do not fix the map (coincident or collinear points: a
// singular value at most 8 * DBL_EPSILON times the largest) or when memory
// runs out.
std::unique_ptr<Homography> FitHomography(const PlanePoint* src, const PlanePoint* dst, int n);

// What ApplyHomography writes for a point on the map's vanishing line.
inline constexpr double kVanishingCoordinate = 1e9;

// Maps in[k] to out[k], k < n. A point with |g*x + h*y + 1| < 1e-5 (or not a
// number) lies on the vanishing line: both its coordinates become
// kVanishingCoordinate and the call returns false, so that the caller can skip
// it; true when all mapped.
bool ApplyHomography(const Homography& hom, const PlanePoint* in, PlanePoint* out, int n);

namespace svd_detail {
struct CFree {
  void operator()(void* p) const { std::free(p); }
};
}  // namespace svd_detail

// Doubles indexed lo..hi, released when it goes out of scope. Tests false when
// its allocation failed.
class SvdVector {
 public:
  SvdVector() = default;
  explicit operator bool() const { return data_ != nullptr; }
  double& operator[](int i) { return data_.get()[i - lo_]; }
  double operator[](int i) const { return data_.get()[i - lo_]; }

 private:
  friend SvdVector AllocVector(int lo, int hi);
  std::unique_ptr<double, svd_detail::CFree> data_;
  int lo_ = 0;
};

// A table of separately allocated rows of doubles indexed (rlo..rhi, clo..chi),
// released when it goes out of scope. Tests false when any part of it could
// not be allocated.
class SvdMatrix {
 public:
  SvdMatrix() = default;
  SvdMatrix(SvdMatrix&&) = default;
  ~SvdMatrix();
  explicit operator bool() const { return rows_ != nullptr; }
  double& operator()(int i, int j) { return rows_.get()[i - rlo_][j - clo_]; }
  double operator()(int i, int j) const { return rows_.get()[i - rlo_][j - clo_]; }

 private:
  friend SvdMatrix AllocMatrix(int rlo, int rhi, int clo, int chi);
  std::unique_ptr<double*, svd_detail::CFree> rows_;
  int rlo_ = 0, nrows_ = 0, clo_ = 0;
};

// Empty when the bounds are reversed, the size overflows or memory runs out;
// AllocVector then prints "UGH: vector() didn't allocate any memory!".
SvdVector AllocVector(int lo, int hi);
SvdMatrix AllocMatrix(int rlo, int rhi, int clo, int chi);

// Singular value decomposition A = U * diag(w) * V^T of a[1..m][1..n], m >= n.
// On success (0) a holds U, w[1..n] the singular values (not negative, in no
// particular order) and v[1..n][1..n] holds V. Returns 1 when m < n (printing
// "svdcmp(): m >= n is REQUIRED!"), when a singular value has not converged
// after 30 QR sweeps, or when the work vector cannot be allocated. The arrays
// must cover those ranges.
int SvdDecompose(SvdMatrix& a, int m, int n, SvdVector& w, SvdMatrix& v);

// Solves A * x = b in the least-squares sense from SvdDecompose's u, w and v.
// A singular value of exactly 0 contributes nothing. Returns 1 when the work
// vector cannot be allocated, 0 otherwise.
int SvdBackSubstitute(const SvdMatrix& u, const SvdVector& w, const SvdMatrix& v, int m, int n,
                      const SvdVector& b, SvdVector& x);

namespace svd_testing {
// Makes the calling thread's allocation number `index` from now on (0 is the
// next one) fail, once; a negative index cancels.
void FailAllocation(int index);
// Whether a failure set by FailAllocation has not happened yet.
bool AllocationFailurePending();
// Sends the calling thread's console messages to sink instead of standard
// error; null restores.
void CaptureConsole(std::string* sink);
}  // namespace svd_testing

}  // namespace fx
