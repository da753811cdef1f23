#include "shared/homography/homography.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

namespace fx {
namespace {

thread_local int fail_allocation = -1;
thread_local std::string* console_capture = nullptr;

bool AllocationFails() { return fail_allocation >= 0 && fail_allocation-- == 0; }

void* Allocate(std::int64_t count, std::size_t size) {
  if (count < 1 || count > INT_MAX || AllocationFails()) return nullptr;
  return std::malloc(static_cast<std::size_t>(count) * size);
}

void Console(const char* text) {
  if (console_capture) {
    *console_capture += text;
    return;
  }
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// Householder reflectors H = I - 2*u*u^T/(u^T*u) over the entries at(0..len-1)
// of a column or row; at(k) returns a reference into the matrix.

template <class At>
double SquaredNorm(int len, At at) {
  double s = 0;
  for (int k = 0; k < len; ++k) s += at(k) * at(k);
  return s;
}

// Replaces x by the vector u of the reflector with H*x = (beta, 0, ..., 0) and
// returns beta. x is scaled by the sum of its magnitudes while u is formed, so
// the squares neither overflow nor underflow. An all-zero x gives beta = 0 and
// u = 0, which stands for the identity.
template <class At>
double MakeReflector(int len, At x) {
  double scale = 0;
  for (int k = 0; k < len; ++k) scale += std::fabs(x(k));
  if (scale == 0) return 0;
  double ss = 0;
  for (int k = 0; k < len; ++k) {
    x(k) /= scale;
    ss += x(k) * x(k);
  }
  const double f = x(0);
  const double g = f >= 0 ? -std::sqrt(ss) : std::sqrt(ss);
  x(0) = f - g;
  for (int k = 0; k < len; ++k) x(k) *= scale;
  return scale * g;
}

// y = H*y for the reflector u (uu = u^T*u; 0 is the identity).
template <class U, class Y>
void Reflect(int len, U u, double uu, Y y) {
  if (uu == 0) return;
  double s = 0;
  for (int k = 0; k < len; ++k) s += u(k) * y(k);
  const double t = 2 * s / uu;
  for (int k = 0; k < len; ++k) y(k) -= t * u(k);
}

// Plane rotation of columns p and q of x[1..rows][..]:
// p' = c*p + s*q, q' = c*q - s*p.
void Rotate(SvdMatrix& x, int rows, int p, int q, double c, double s) {
  for (int j = 1; j <= rows; ++j) {
    const double xp = x(j, p);
    const double xq = x(j, q);
    x(j, p) = c * xp + s * xq;
    x(j, q) = c * xq - s * xp;
  }
}

// Reduces a to upper bidiagonal form B = Q^T * A * P, reflecting from the left
// to clear column i below the diagonal and from the right to clear row i past
// the superdiagonal. d[1..n] gets B's diagonal and e[2..n] its superdiagonal
// (e[i] couples columns i-1 and i; e[1] = 0). Each reflector's vector stays in
// the entries it cleared. Returns max |d[i]| + |e[i]|, the scale against which
// the diagonalisation tests for negligible entries.
double Bidiagonalize(SvdMatrix& a, int m, int n, SvdVector& d, SvdVector& e) {
  double anorm = 0;
  e[1] = 0;
  for (int i = 1; i <= n; ++i) {
    const auto col = [&a, i](int k) -> double& { return a(i + k, i); };
    d[i] = MakeReflector(m - i + 1, col);
    double uu = SquaredNorm(m - i + 1, col);
    for (int j = i + 1; j <= n; ++j) {
      Reflect(m - i + 1, col, uu, [&a, i, j](int k) -> double& { return a(i + k, j); });
    }
    if (i < n) {
      const auto row = [&a, i](int k) -> double& { return a(i, i + 1 + k); };
      e[i + 1] = MakeReflector(n - i, row);
      uu = SquaredNorm(n - i, row);
      for (int j = i + 1; j <= m; ++j) {
        Reflect(n - i, row, uu, [&a, i, j](int k) -> double& { return a(j, i + 1 + k); });
      }
    }
    anorm = std::max(anorm, std::fabs(d[i]) + std::fabs(e[i]));
  }
  return anorm;
}

// v = P, the product of the right reflectors kept in a's rows, formed from the
// last one back so that each acts on the trailing block only.
void AccumulateRight(const SvdMatrix& a, int n, SvdMatrix& v) {
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) v(i, j) = i == j ? 1 : 0;
  }
  for (int i = n - 1; i >= 1; --i) {
    const auto u = [&a, i](int k) { return a(i, i + 1 + k); };
    const double uu = SquaredNorm(n - i, u);
    for (int j = i + 1; j <= n; ++j) {
      Reflect(n - i, u, uu, [&v, i, j](int k) -> double& { return v(i + 1 + k, j); });
    }
  }
}

// Overwrites a with U, the first n columns of the product Q of the left
// reflectors kept in a's columns, formed from the last one back. The right
// reflectors in a's rows are no longer needed and are cleared on the way.
void AccumulateLeft(SvdMatrix& a, int m, int n) {
  for (int i = n; i >= 1; --i) {
    for (int j = i + 1; j <= n; ++j) a(i, j) = 0;
    const int len = m - i + 1;
    const auto u = [&a, i](int k) -> double& { return a(i + k, i); };
    const double uu = SquaredNorm(len, u);
    for (int j = i + 1; j <= n; ++j) {
      Reflect(len, u, uu, [&a, i, j](int k) -> double& { return a(i + k, j); });
    }
    // Column i becomes H * e_i = e_i - 2 * u_i * u / (u^T * u).
    const double t = uu == 0 ? 0 : -2 * a(i, i) / uu;
    for (int k = i; k <= m; ++k) a(k, i) *= t;
    a(i, i) += 1;
    for (int k = 1; k < i; ++k) a(k, i) = 0;
  }
}

// With d[l-1] negligible, rotates rows l-1 and i = l..k of B to chase e[l]
// along row l-1 until it vanishes, so that the block l..k splits off.
template <class Negligible>
void CancelSuperdiagonal(SvdMatrix& u, int m, SvdVector& d, SvdVector& e, int l, int k,
                         Negligible negligible) {
  double f = e[l];
  e[l] = 0;
  for (int i = l; i <= k && !negligible(f); ++i) {
    const double r = std::hypot(f, d[i]);
    const double c = d[i] / r;
    const double s = f / r;
    d[i] = r;
    Rotate(u, m, i, l - 1, c, s);
    if (i < k) {
      f = -s * e[i + 1];
      e[i + 1] *= c;
    }
  }
}

// Cosine and sine of the rotation taking (p, q) onto (hypot(p, q), 0).
void Givens(double p, double q, double& c, double& s, double& r) {
  r = std::hypot(p, q);
  c = r == 0 ? 1 : p / r;
  s = r == 0 ? 0 : q / r;
}

// One implicit-shift QR sweep over the unreduced block l..k of B (l < k),
// shifted by the eigenvalue of the trailing 2x2 of B^T*B nearer its last
// entry. Right rotations (also applied to v) and left rotations (applied to u)
// alternately chase the bulge down the block.
void QrSweep(SvdMatrix& u, int m, int n, SvdVector& d, SvdVector& e, SvdMatrix& v, int l, int k) {
  const double x = d[l];
  const double y = d[k - 1];
  const double z = d[k];
  const double g = e[k - 1];
  const double h = e[k];
  const double delta = ((y - z) * (y + z) + (g - h) * (g + h)) / (2 * h * y);
  const double root = std::hypot(delta, 1.0);
  // First column of B^T*B - shift, divided by d[l]: differences of squares
  // are formed as products to keep their precision.
  double p = ((x - z) * (x + z) + h * (y / (delta + std::copysign(root, delta)) - h)) / x;
  double q = e[l + 1];
  for (int i = l; i < k; ++i) {
    double c, s, r;
    Givens(p, q, c, s, r);
    if (i > l) e[i] = r;
    const double diag = c * d[i] + s * e[i + 1];
    const double super = c * e[i + 1] - s * d[i];
    const double bulge = s * d[i + 1];
    const double next = c * d[i + 1];
    Rotate(v, n, i, i + 1, c, s);
    Givens(diag, bulge, c, s, r);
    d[i] = r;
    p = c * super + s * next;
    d[i + 1] = c * next - s * super;
    Rotate(u, m, i, i + 1, c, s);
    if (i + 1 < k) {
      q = s * e[i + 2];
      e[i + 2] *= c;
    }
  }
  e[k] = p;
}

// Drives B's superdiagonal to zero one singular value at a time, from the
// last. False when a value has not converged after 30 sweeps.
bool Diagonalize(SvdMatrix& u, int m, int n, SvdVector& d, SvdVector& e, SvdMatrix& v,
                 double anorm) {
  const auto negligible = [anorm](double t) { return std::fabs(t) + anorm == anorm; };
  for (int k = n; k >= 1; --k) {
    for (int sweep = 0;; ++sweep) {
      // The block l..k ends above at a negligible e[l] (e[1] always is), or
      // at a negligible d[l-1], whose row is first rotated free.
      int l = k;
      for (; l > 1; --l) {
        if (negligible(e[l])) {
          e[l] = 0;
          break;
        }
        if (negligible(d[l - 1])) {
          CancelSuperdiagonal(u, m, d, e, l, k, negligible);
          break;
        }
      }
      if (l == k) {
        if (d[k] < 0) {
          d[k] = -d[k];
          for (int j = 1; j <= n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
      if (sweep == 30) return false;
      QrSweep(u, m, n, d, e, v, l, k);
    }
  }
  return true;
}

}  // namespace

SvdMatrix::~SvdMatrix() {
  if (!rows_) return;
  for (int i = 0; i < nrows_; ++i) std::free(rows_.get()[i]);
}

SvdVector AllocVector(int lo, int hi) {
  SvdVector vec;
  vec.data_.reset(static_cast<double*>(Allocate(std::int64_t{hi} - lo + 1, sizeof(double))));
  vec.lo_ = lo;
  if (!vec) Console("UGH: vector() didn't allocate any memory!\n");
  return vec;
}

SvdMatrix AllocMatrix(int rlo, int rhi, int clo, int chi) {
  const std::int64_t nrows = std::int64_t{rhi} - rlo + 1;
  const std::int64_t ncols = std::int64_t{chi} - clo + 1;
  SvdMatrix mat;
  auto* rows = static_cast<double**>(Allocate(nrows, sizeof(double*)));
  if (!rows) return mat;
  mat.rows_.reset(rows);
  mat.rlo_ = rlo;
  mat.clo_ = clo;
  for (; mat.nrows_ < nrows; ++mat.nrows_) {
    rows[mat.nrows_] = static_cast<double*>(Allocate(ncols, sizeof(double)));
    if (!rows[mat.nrows_]) return SvdMatrix();  // mat frees the rows made so far
  }
  return mat;
}

int SvdDecompose(SvdMatrix& a, int m, int n, SvdVector& w, SvdMatrix& v) {
  if (m < n) {
    Console("svdcmp(): m >= n is REQUIRED!\n");
    return 1;
  }
  SvdVector e = AllocVector(1, n);
  if (!e) return 1;
  const double anorm = Bidiagonalize(a, m, n, w, e);
  AccumulateRight(a, n, v);
  AccumulateLeft(a, m, n);
  return Diagonalize(a, m, n, w, e, v, anorm) ? 0 : 1;
}

int SvdBackSubstitute(const SvdMatrix& u, const SvdVector& w, const SvdMatrix& v, int m, int n,
                      const SvdVector& b, SvdVector& x) {
  SvdVector tmp = AllocVector(1, n);
  if (!tmp) return 1;
  for (int j = 1; j <= n; ++j) {
    double s = 0;
    if (w[j] != 0) {
      for (int i = 1; i <= m; ++i) s += u(i, j) * b[i];
      s /= w[j];
    }
    tmp[j] = s;
  }
  for (int j = 1; j <= n; ++j) {
    double s = 0;
    for (int k = 1; k <= n; ++k) s += v(j, k) * tmp[k];
    x[j] = s;
  }
  return 0;
}

std::unique_ptr<Homography> FitHomography(const PlanePoint* src, const PlanePoint* dst, int n) {
  if (n < 4 || n > INT_MAX / 2) return nullptr;
  const int m = 2 * n;
  SvdMatrix a = AllocMatrix(1, m, 1, 8);
  SvdVector r = AllocVector(1, m);
  SvdVector w = AllocVector(1, 8);
  SvdMatrix v = AllocMatrix(1, 8, 1, 8);
  SvdVector p = AllocVector(1, 8);
  if (!a || !r || !w || !v || !p) return nullptr;

  // Rows 2k-1 and 2k: a*x + b*y + c - g*u*x - h*u*y = u, and likewise for v.
  bool finite = true;
  for (int k = 0; k < n; ++k) {
    const double x = src[k].x, y = src[k].y, u = dst[k].x, t = dst[k].y;
    const double rows[2][9] = {{-x, -y, -1, 0, 0, 0, u * x, u * y, -u},
                               {0, 0, 0, -x, -y, -1, t * x, t * y, -t}};
    for (int q = 0; q < 2; ++q) {
      for (int j = 1; j <= 8; ++j) a(2 * k + 1 + q, j) = rows[q][j - 1];
      r[2 * k + 1 + q] = rows[q][8];
      for (double value : rows[q]) finite = finite && std::isfinite(value);
    }
  }
  if (!finite || SvdDecompose(a, m, 8, w, v) != 0) return nullptr;

  // Rank below 8: the points leave the map undetermined.
  double wmax = 0;
  for (int j = 1; j <= 8; ++j) wmax = std::max(wmax, w[j]);
  for (int j = 1; j <= 8; ++j) {
    if (w[j] <= wmax * 8 * DBL_EPSILON) return nullptr;
  }
  if (SvdBackSubstitute(a, w, v, m, 8, r, p) != 0) return nullptr;
  for (int j = 1; j <= 8; ++j) {
    if (!std::isfinite(p[j])) return nullptr;
  }
  if (AllocationFails()) return nullptr;
  return std::unique_ptr<Homography>(
      new (std::nothrow) Homography{p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]});
}

bool ApplyHomography(const Homography& hom, const PlanePoint* in, PlanePoint* out, int n) {
  bool all = true;
  for (int k = 0; k < n; ++k) {
    const double x = in[k].x, y = in[k].y;
    const double den = hom.g * x + hom.h * y + 1;
    if (std::fabs(den) >= 0.00001) {
      out[k] = {(hom.a * x + hom.b * y + hom.c) / den, (hom.d * x + hom.e * y + hom.f) / den};
    } else {
      out[k] = {kVanishingCoordinate, kVanishingCoordinate};
      all = false;
    }
  }
  return all;
}

namespace svd_testing {
void FailAllocation(int index) { fail_allocation = index; }
bool AllocationFailurePending() { return fail_allocation >= 0; }
void CaptureConsole(std::string* sink) { console_capture = sink; }
}  // namespace svd_testing

}  // namespace fx
