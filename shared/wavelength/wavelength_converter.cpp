/*
 * Turns spectra sampled every 1 nm into XYZ by summing them against interpolated matching
 * functions, then into linear RGB through a 3x3 matrix derived from chromaticities.
 * CreateSpectralConverter prepares the matching functions, matrices and white once, and later
 * calls read them from the context. SetWavebands adds an optional band set, which the band
 * averages, band colours and ExpandWavebands need before they do anything. Sample arrays are bare
 * pointers that must hold one value per wavelength, index 0 being the converter's first. Failed
 * allocations and bad input are reported through return values.
 */
#include "shared/wavelength/wavelength_converter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

namespace {

// CIE 1931 2-degree colour-matching functions x, y, z every 5 nm from 380 nm
// to 780 nm.
constexpr int kTableFirst = 380;
constexpr int kTableLast = 780;
constexpr int kTableStep = 5;
// Row r belongs to 380 + 5 * r nm, hence (780 - 380) / 5 + 1 = 81 rows; row 35, at 555 nm, holds
// the peak 1.0000 of y.
constexpr double kMatching[81][3] = {
    {0.0014, 0.0000, 0.0065}, {0.0022, 0.0001, 0.0105}, {0.0042, 0.0001, 0.0201}, {0.0076, 0.0002, 0.0362},
    {0.0143, 0.0004, 0.0679}, {0.0232, 0.0006, 0.1102}, {0.0435, 0.0012, 0.2074}, {0.0776, 0.0022, 0.3713},
    {0.1344, 0.0040, 0.6456}, {0.2148, 0.0073, 1.0391}, {0.2839, 0.0116, 1.3856}, {0.3285, 0.0168, 1.6230},
    {0.3483, 0.0230, 1.7471}, {0.3481, 0.0298, 1.7826}, {0.3362, 0.0380, 1.7721}, {0.3187, 0.0480, 1.7441},
    {0.2908, 0.0600, 1.6692}, {0.2511, 0.0739, 1.5281}, {0.1954, 0.0910, 1.2876}, {0.1421, 0.1126, 1.0419},
    {0.0956, 0.1390, 0.8130}, {0.0580, 0.1693, 0.6162}, {0.0320, 0.2080, 0.4652}, {0.0147, 0.2586, 0.3533},
    {0.0049, 0.3230, 0.2720}, {0.0024, 0.4073, 0.2123}, {0.0093, 0.5030, 0.1582}, {0.0291, 0.6082, 0.1117},
    {0.0633, 0.7100, 0.0782}, {0.1096, 0.7932, 0.0573}, {0.1655, 0.8620, 0.0422}, {0.2257, 0.9149, 0.0298},
    {0.2904, 0.9540, 0.0203}, {0.3597, 0.9803, 0.0134}, {0.4334, 0.9950, 0.0087}, {0.5121, 1.0000, 0.0057},
    {0.5945, 0.9950, 0.0039}, {0.6784, 0.9786, 0.0027}, {0.7621, 0.9520, 0.0021}, {0.8425, 0.9154, 0.0018},
    {0.9163, 0.8700, 0.0017}, {0.9786, 0.8163, 0.0014}, {1.0263, 0.7570, 0.0011}, {1.0567, 0.6949, 0.0010},
    {1.0622, 0.6310, 0.0008}, {1.0456, 0.5668, 0.0006}, {1.0026, 0.5030, 0.0003}, {0.9384, 0.4412, 0.0002},
    {0.8544, 0.3810, 0.0002}, {0.7514, 0.3210, 0.0001}, {0.6424, 0.2650, 0.0000}, {0.5419, 0.2170, 0.0000},
    {0.4479, 0.1750, 0.0000}, {0.3608, 0.1382, 0.0000}, {0.2835, 0.1070, 0.0000}, {0.2187, 0.0816, 0.0000},
    {0.1649, 0.0610, 0.0000}, {0.1212, 0.0446, 0.0000}, {0.0874, 0.0320, 0.0000}, {0.0636, 0.0232, 0.0000},
    {0.0468, 0.0170, 0.0000}, {0.0329, 0.0119, 0.0000}, {0.0227, 0.0082, 0.0000}, {0.0158, 0.0057, 0.0000},
    {0.0114, 0.0041, 0.0000}, {0.0081, 0.0029, 0.0000}, {0.0058, 0.0021, 0.0000}, {0.0041, 0.0015, 0.0000},
    {0.0029, 0.0010, 0.0000}, {0.0020, 0.0007, 0.0000}, {0.0014, 0.0005, 0.0000}, {0.0010, 0.0004, 0.0000},
    {0.0007, 0.0002, 0.0000}, {0.0005, 0.0002, 0.0000}, {0.0003, 0.0001, 0.0000}, {0.0002, 0.0001, 0.0000},
    {0.0002, 0.0001, 0.0000}, {0.0001, 0.0000, 0.0000}, {0.0001, 0.0000, 0.0000}, {0.0001, 0.0000, 0.0000},
    {0.0000, 0.0000, 0.0000},
};

// The entries are rounded decimals, so a trip through both matrices returns nearly, but not
// exactly, the starting colour.
constexpr Matrix3 kRgbToYiq = {{{0.299, 0.587, 0.114}, {0.596, -0.275, -0.321}, {0.212, -0.528, 0.311}}};
constexpr Matrix3 kYiqToRgb = {{{1, 0.9557, 0.6199}, {1, -0.2716, -0.6469}, {1, -1.1082, 1.7051}}};

// Second radiation constant in nm K, and the wavelength where a black body
// spectrum is normalised to 1.
constexpr double kRadiationC2 = 1.4388e7;
constexpr double kBlackbodyReference = 560.0;

// A pivot this much smaller than the matrix's largest entry counts as zero:
// floating point seldom gives an exact zero for dependent rows.
constexpr double kPivotTolerance = 1e-12;

using Samples = std::unique_ptr<double[]>;

// The trailing () zeroes the array, which CreateSpectralConverter relies on for wavelengths
// outside the table. A failed allocation gives a null pointer instead of an exception.
Samples NewSamples(int count) { return Samples(new (std::nothrow) double[count]()); }

// A NaN entry is passed over, because std::max keeps its first argument when the comparison is
// false; the callers therefore run AllFinite first.
double LargestMagnitude(const Matrix3& m) {
  double largest = 0;
  for (const auto& row : m) {
    for (double v : row) largest = std::max(largest, std::fabs(v));
  }
  return largest;
}

bool AllFinite(const Matrix3& m) {
  for (const auto& row : m) {
    for (double v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

// The row k >= r with the largest |a[k][r]|, the first one on ties.
int PivotRow(const Matrix3& a, int r) {
  int best = r;
  // Rows above r have already served as pivots and must stay where they are. Taking the largest
  // entry as divisor keeps rounding errors small.
  for (int k = r + 1; k < 3; ++k) {
    if (std::fabs(a[k][r]) > std::fabs(a[best][r])) best = k;
  }
  return best;
}

Triple Multiply(const Matrix3& m, const Triple& v) {
  Triple out;
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return out;
}

}  // namespace

const ChromaticitySet kDefaultChromaticities = {{{0.67, 0.33, 0.0}, {0.21, 0.71, 0.0}, {0.14, 0.08, 0.0}, {0.313, 0.329, 0.0}}};

// The context behind the opaque pointer. After creation only two parts change: work, which
// SpectrumToXyz overwrites, and the band members, which change together. bandMode is 1 exactly
// when edges holds a full set; otherwise it is -1, bandCount is 0 and edges is null.
struct SpectralConverter {
  int first = 0;
  int last = 0;
  int count = 0;
  Matrix3 xyzToRgb{};
  Matrix3 rgbToXyz{};
  Samples xBar, yBar, zBar, work;
  // One over the sum of yBar, so that a spectrum of ones has Y = 1.
  double yScale = 0;
  ChromaticitySet chromaticities{};
  Triple white{};  // XYZ of the white with Y = 100
  // The white's 4X / (X + 15Y + 3Z) and 9Y / (X + 15Y + 3Z), the origin that XyzToLuv measures
  // from.
  double whiteU = 0, whiteV = 0;
  int bandMode = -1;
  int bandCount = 0;
  std::unique_ptr<int[]> edges;  // bandCount + 1 wavelengths
};

namespace {

// The band that wavelength lies in, the first band extending below the first
// edge and the last band above the last edge.
int BandOf(const SpectralConverter& c, int wavelength) {
  // Only the inner edges 1 to bandCount - 1 are searched, which is what extends the outer bands.
  // With edges 400, 500, 600, 700 the inner ones are 500 and 600: 450 gives band 0, 500 gives band
  // 1 because upper_bound steps past an equal edge, and 900 gives band 2. Callers must have
  // checked bandMode, since edges is null without a set.
  return static_cast<int>(std::upper_bound(c.edges.get() + 1, c.edges.get() + c.bandCount, wavelength) -
                          (c.edges.get() + 1));
}

}  // namespace

SpectralConverter* CreateSpectralConverter(int first, int last, const ChromaticitySet* chromaticities) {
  // Computed in 64 bits because last - first can overflow an int for far-apart arguments; the
  // limit check then makes the narrowing below lossless.
  const std::int64_t count = static_cast<std::int64_t>(last) - first + 1;
  if (count < 1 || count > kMaxSpectralSamples) return nullptr;
  std::unique_ptr<SpectralConverter> c(new (std::nothrow) SpectralConverter);
  if (!c) return nullptr;
  c->first = first;
  c->last = last;
  c->count = static_cast<int>(count);

  c->chromaticities = chromaticities ? *chromaticities : kDefaultChromaticities;
  for (Chromaticity& p : c->chromaticities) p.z = 1.0 - p.x - p.y;
  // This must come before the inversion, which starts from its result. It also rejects a white
  // whose y is not above 0, so the divisions by w.y further down are valid.
  if (!MatrixFromPrimaries(c.get(), c->chromaticities, c->rgbToXyz)) return nullptr;
  if (!InvertMatrix3(c.get(), c->rgbToXyz, c->xyzToRgb)) return nullptr;

  const Chromaticity& w = c->chromaticities[3];
  // The default white (0.313, 0.329) has z = 0.358 and becomes about (95.14, 100, 108.81).
  c->white = {100.0 * w.x / w.y, 100.0, 100.0 * w.z / w.y};
  const double denominator = c->white[0] + 15.0 * c->white[1] + 3.0 * c->white[2];
  c->whiteU = 4.0 * c->white[0] / denominator;
  c->whiteV = 9.0 * c->white[1] / denominator;

  c->work = NewSamples(c->count);
  c->xBar = NewSamples(c->count);
  c->yBar = NewSamples(c->count);
  c->zBar = NewSamples(c->count);
  if (!c->work || !c->xBar || !c->yBar || !c->zBar) return nullptr;
  double* bars[3] = {c->xBar.get(), c->yBar.get(), c->zBar.get()};
  for (int i = 0; i < c->count; ++i) {
    const std::int64_t wavelength = static_cast<std::int64_t>(first) + i;
    if (wavelength < kTableFirst || wavelength > kTableLast) continue;  // zero outside the table
    const int offset = static_cast<int>(wavelength - kTableFirst);
    const int row = offset / kTableStep;
    const int k = offset % kTableStep;
    for (int f = 0; f < 3; ++f) {
      // Linear interpolation between table rows: 552 nm has offset 172, so row 34 and k = 2, and y
      // is 0.9950 + 0.4 * (1.0000 - 0.9950) = 0.9970. The k == 0 case is needed at 780 nm, where
      // row is 80 and row + 1 would lie past the table.
      bars[f][i] = k == 0 ? kMatching[row][f]
                          : kMatching[row][f] + (k / 5.0) * (kMatching[row + 1][f] - kMatching[row][f]);
    }
  }
  // A range that only catches the table's zero tail cannot be normalised.
  const double ySum = SumSamples(c.get(), c->yBar.get());
  if (!(ySum > 0)) return nullptr;
  c->yScale = 1.0 / ySum;
  // Ownership passes to the caller here; on the earlier returns the unique_ptr frees the partly
  // built context.
  return c.release();
}

int FreeSpectralConverter(SpectralConverter* converter) {
  if (converter) {
    ClearWavebands(converter);
    delete converter;
  }
  return 1;
}

Triple SpectrumToXyz(SpectralConverter* c, const double* spectrum) {
  if (!c || !spectrum) return {0, 0, 0};
  Triple xyz;
  const double* bars[3] = {c->xBar.get(), c->yBar.get(), c->zBar.get()};
  // The three sums share one yScale, so X and Z keep their proportion to Y. Each pass overwrites
  // work, and the caller's spectrum stays untouched.
  for (int f = 0; f < 3; ++f) {
    MultiplySamples(c, bars[f], spectrum, c->work.get());
    xyz[f] = c->yScale * SumSamples(c, c->work.get());
  }
  return xyz;
}

Triple SpectrumToRgb(SpectralConverter* c, const double* spectrum) {
  if (!c || !spectrum) return {0, 0, 0};
  return Multiply(c->xyzToRgb, SpectrumToXyz(c, spectrum));
}

// Element i is read before it is written, so out may be the same array as a or b; the same holds
// for AddSamples and ScaleSamples.
int MultiplySamples(const SpectralConverter* c, const double* a, const double* b, double* out) {
  if (!c || !a || !b || !out) return 0;
  for (int i = 0; i < c->count; ++i) out[i] = a[i] * b[i];
  return 1;
}

int AddSamples(const SpectralConverter* c, const double* a, const double* b, double* out) {
  if (!c || !a || !b || !out) return 0;
  for (int i = 0; i < c->count; ++i) out[i] = a[i] + b[i];
  return 1;
}

int ScaleSamples(const SpectralConverter* c, const double* a, double factor, double* out) {
  if (!c || !a || !out) return 0;
  for (int i = 0; i < c->count; ++i) out[i] = a[i] * factor;
  return 1;
}

// Adds strictly from the first sample to the last. WavebandXyz accumulates in that order too, so
// reordering one of them can make their rounding differ.
double SumSamples(const SpectralConverter* c, const double* a) {
  if (!c || !a) return 0;
  double sum = 0;
  for (int i = 0; i < c->count; ++i) sum += a[i];
  return sum;
}

int MatrixFromPrimaries(const SpectralConverter* c, const ChromaticitySet& chromaticities, Matrix3& out) {
  if (!c) return 0;
  const Chromaticity& w = chromaticities[3];
  // Written as a negation so that a NaN y is refused as well.
  if (!(w.y > 0)) return 0;
  // Solve P S = W, P's column d holding (x, y, z) of primary d.
  Matrix3 p;
  for (int d = 0; d < 3; ++d) {
    const Chromaticity& q = chromaticities[d];
    p[0][d] = q.x;
    p[1][d] = q.y;
    p[2][d] = 1.0 - q.x - q.y;
  }
  // W is the white scaled to Y = 1. Solving for S gives each primary the strength at which RGB (1,
  // 1, 1) lands on that white.
  Triple s = {w.x / w.y, 1.0, (1.0 - w.x - w.y) / w.y};
  if (!AllFinite(p) || !std::isfinite(s[0]) || !std::isfinite(s[2])) return 0;
  const double tolerance = kPivotTolerance * LargestMagnitude(p);
  // Elimination destroys its matrix, so it works on a copy; p is needed again for the final
  // product.
  Matrix3 a = p;
  for (int r = 0; r < 3; ++r) {
    const int k = PivotRow(a, r);
    // The tolerance scales with the matrix, so the test does not depend on its units. Primaries on
    // one line make the columns dependent and end here.
    if (!(std::fabs(a[k][r]) > tolerance)) return 0;
    std::swap(a[r], a[k]);
    std::swap(s[r], s[k]);
    for (int i = r + 1; i < 3; ++i) {
      const double factor = a[i][r] / a[r][r];
      for (int j = r; j < 3; ++j) a[i][j] -= factor * a[r][j];
      s[i] -= factor * s[r];
    }
  }
  // Back substitution runs from the last row up, as row i needs the s[j] with j > i already
  // solved. Row swaps reorder equations, not unknowns, so s[d] still belongs to primary d.
  for (int i = 2; i >= 0; --i) {
    for (int j = i + 1; j < 3; ++j) s[i] -= a[i][j] * s[j];
    s[i] /= a[i][i];
  }
  for (int i = 0; i < 3; ++i) {
    for (int d = 0; d < 3; ++d) out[i][d] = p[i][d] * s[d];
  }
  return 1;
}

// Gauss-Jordan elimination: each row operation on a is repeated on b, which starts as the
// identity, so b is the inverse once a has become the identity. Work is done on copies and inverse
// is written only on success, so it may be the same object as matrix.
int InvertMatrix3(const SpectralConverter* c, const Matrix3& matrix, Matrix3& inverse) {
  if (!c || !AllFinite(matrix)) return 0;
  const double tolerance = kPivotTolerance * LargestMagnitude(matrix);
  Matrix3 a = matrix;
  Matrix3 b = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (int r = 0; r < 3; ++r) {
    const int k = PivotRow(a, r);
    if (!(std::fabs(a[k][r]) > tolerance)) return 0;
    std::swap(a[r], a[k]);
    std::swap(b[r], b[k]);
    // Saved first because the loop overwrites a[r][r] with 1 partway through; factor below is
    // saved for the same reason.
    const double pivot = a[r][r];
    for (int j = 0; j < 3; ++j) {
      a[r][j] /= pivot;
      b[r][j] /= pivot;
    }
    for (int i = 0; i < 3; ++i) {
      if (i == r) continue;
      const double factor = a[i][r];
      for (int j = 0; j < 3; ++j) {
        a[i][j] -= factor * a[r][j];
        b[i][j] -= factor * b[r][j];
      }
    }
  }
  inverse = b;
  return 1;
}

int MultiplyMatrix3(const SpectralConverter* c, const Matrix3& a, const Matrix3& b, Matrix3& out) {
  if (!c) return 0;
  // The local product lets out be the same object as a or b.
  Matrix3 product;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) product[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  }
  out = product;
  return 1;
}

int BlackbodySpectrum(const SpectralConverter* c, double temperature, double* samples) {
  if (!c || !samples || !(temperature > 0) || !std::isfinite(temperature)) return 0;
  // (e^a - 1) / (e^b - 1) written as e^(a - b) (1 - e^-a) / (1 - e^-b), which
  // neither overflows for cold bodies nor cancels for hot ones.
  const double a = kRadiationC2 / (kBlackbodyReference * temperature);
  for (int i = 0; i < c->count; ++i) {
    const double wavelength = static_cast<double>(c->first) + i;
    // The formula has no meaning here, and zero would be a divisor below; a range may start at or
    // below 0 nm.
    if (wavelength <= 0) {
      samples[i] = 0;
      continue;
    }
    const double b = kRadiationC2 / (wavelength * temperature);
    // At 560 nm a equals b and each factor is 1. At 30 K a is about 856, where e^a overflows a
    // double, but at 700 nm b is about 685 and only e^171 is needed. Both expm1 results are
    // negative, so their ratio is positive.
    samples[i] = std::pow(kBlackbodyReference / wavelength, 5) * std::exp(a - b) * (std::expm1(-a) / std::expm1(-b));
  }
  return 1;
}

int GetMatchingFunctions(const SpectralConverter* c, double* xBar, double* yBar, double* zBar) {
  if (!c || !xBar || !yBar || !zBar) return 0;
  std::copy_n(c->xBar.get(), c->count, xBar);
  std::copy_n(c->yBar.get(), c->count, yBar);
  std::copy_n(c->zBar.get(), c->count, zBar);
  return 1;
}

int GetChromaticities(const SpectralConverter* c, ChromaticitySet& out) {
  if (!c) return 0;
  out = c->chromaticities;
  return 1;
}

int GetXyzToRgbMatrix(const SpectralConverter* c, Matrix3& out) {
  if (!c) return 0;
  out = c->xyzToRgb;
  return 1;
}

int GetRgbToXyzMatrix(const SpectralConverter* c, Matrix3& out) {
  if (!c) return 0;
  out = c->rgbToXyz;
  return 1;
}

int GetYiqToRgbMatrix(int flag, Matrix3& out) {
  if (!flag) return 0;
  out = kYiqToRgb;
  return 1;
}

int GetRgbToYiqMatrix(int flag, Matrix3& out) {
  if (!flag) return 0;
  out = kRgbToYiq;
  return 1;
}

int FirstWavelength(const SpectralConverter* c) { return c ? c->first : -1; }

int LastWavelength(const SpectralConverter* c) { return c ? c->last : -1; }

int PrimaryConversionMatrices(const SpectralConverter* c, Matrix3& toOther, Matrix3& fromOther,
                              const ChromaticitySet& other) {
  Matrix3 otherRgbToXyz, otherXyzToRgb;
  // A null converter is caught here too, by MatrixFromPrimaries. Neither output is written until
  // both matrices of the other set exist.
  if (!MatrixFromPrimaries(c, other, otherRgbToXyz) || !InvertMatrix3(c, otherRgbToXyz, otherXyzToRgb)) return 0;
  MultiplyMatrix3(c, otherXyzToRgb, c->rgbToXyz, toOther);
  MultiplyMatrix3(c, c->xyzToRgb, otherRgbToXyz, fromOther);
  return 1;
}

// The cube-root form on the 0..100 scale, without the linear part near black:
// the white's L* is 25 * 100^0.33333 - 16, a little over 100.
Triple XyzToLab(const SpectralConverter* c, double x, double y, double z) {
  if (!c) return {0, 0, 0};
  // Inputs are raised to the 0..100 scale of the stored white, so the white itself gives 1 for
  // each root and a* = b* = 0. A negative component yields NaN, because pow has no real result for
  // a negative base and a fractional exponent.
  const double fx = std::pow(100.0 * x / c->white[0], 0.33333);
  const double fy = std::pow(100.0 * y / c->white[1], 0.33333);
  const double fz = std::pow(100.0 * z / c->white[2], 0.33333);
  // Nothing is clamped: y = 0 makes the power 0 and L* = -16, which XyzToLuv also returns for
  // black.
  const double lightness = 25.0 * std::pow(100.0 * (100.0 * y) / c->white[1], 0.33333) - 16.0;
  return {lightness, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

Triple XyzToLuv(const SpectralConverter* c, double x, double y, double z) {
  if (!c) return {0, 0, 0};
  const double lightness = XyzToLab(c, x, y, z)[0];
  const double denominator = 100.0 * x + 15.0 * (100.0 * y) + 3.0 * (100.0 * z);
  // Black has no chromaticity: it sits on the white's axis.
  if (denominator == 0) return {lightness, 0, 0};
  const double u = 4.0 * (100.0 * x) / denominator;
  const double v = 9.0 * (100.0 * y) / denominator;
  return {lightness, 13.0 * lightness * (u - c->whiteU), 13.0 * lightness * (v - c->whiteV)};
}

int SetWavebands(SpectralConverter* c, int mode, int count, const int* edges) {
  if (!c) return 0;
  ClearWavebands(c);
  if (mode != 1 || count < 1 || count > kMaxSpectralSamples || !edges) return 0;
  // Reads count + 1 edges. Strict increase leaves no band empty and gives BandOf the sorted order
  // its binary search needs.
  for (int k = 0; k < count; ++k) {
    if (!(edges[k] < edges[k + 1])) return 0;
  }
  c->edges.reset(new (std::nothrow) int[count + 1]);
  if (!c->edges) return 0;
  std::copy_n(edges, count + 1, c->edges.get());
  // Set only after the edges are copied, so a failed allocation leaves the set empty.
  c->bandMode = 1;
  c->bandCount = count;
  return 1;
}

int ClearWavebands(SpectralConverter* c) {
  if (!c) return 0;
  c->bandMode = -1;
  c->bandCount = 0;
  c->edges.reset();
  return 1;
}

int WavebandCount(const SpectralConverter* c) { return c ? c->bandCount : 0; }

int WavebandAverages(const SpectralConverter* c, const double* spectrum, double* out) {
  if (!c || !spectrum || !out || c->bandMode != 1) return 0;
  for (int k = 0; k < c->bandCount; ++k) {
    // Bands are clipped to the sampled range, not extended as in BandOf. For samples from 400 to
    // 700 nm, a band with edges 390 and 410 averages 400 to 409, ten samples; the - 1 keeps the
    // upper edge for the next band.
    const std::int64_t from = std::max<std::int64_t>(c->edges[k], c->first);
    const std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(c->edges[k + 1]) - 1, c->last);
    double sum = 0;
    for (std::int64_t w = from; w <= to; ++w) sum += spectrum[w - c->first];
    out[k] = from <= to ? sum / static_cast<double>(to - from + 1) : 0.0;
  }
  return 1;
}

int WavebandXyz(const SpectralConverter* c, double* out) {
  if (!c || !out || c->bandMode != 1) return 0;
  // The sums of the matching functions over each band: the same sums, in the
  // same order, as for a spectrum of ones inside the band and zeros outside.
  const int n = c->bandCount;
  std::fill_n(out, 3 * n, 0.0);
  for (int i = 0; i < c->count; ++i) {
    const int band = BandOf(*c, c->first + i);
    out[band] += c->xBar[i];
    out[n + band] += c->yBar[i];
    out[2 * n + band] += c->zBar[i];
  }
  // This is the scale SpectrumToXyz uses. As each wavelength falls in exactly one band, the Y
  // values of the bands add up to 1, apart from rounding.
  for (int k = 0; k < 3 * n; ++k) out[k] *= c->yScale;
  return 1;
}

int WavebandColours(const SpectralConverter* c, double* out) {
  // Null arguments and a missing band set are refused by this call, which also fills out with the
  // XYZ values converted below.
  if (!WavebandXyz(c, out)) return 0;
  const int n = c->bandCount;
  for (int k = 0; k < n; ++k) {
    // The conversion is done in place: all three components of band k are read before the first is
    // overwritten.
    const Triple rgb = Multiply(c->xyzToRgb, {out[k], out[n + k], out[2 * n + k]});
    out[k] = rgb[0];
    out[n + k] = rgb[1];
    out[2 * n + k] = rgb[2];
  }
  return 1;
}

int ExpandWavebands(const SpectralConverter* c, const double* values, double* samples) {
  if (!c || !values || !samples || c->bandMode != 1) return 0;
  // Every sample gets a value, even outside the edges. Since BandOf also drives WavebandXyz, the
  // XYZ of this spectrum equals the band XYZ values weighted by values, apart from rounding.
  for (int i = 0; i < c->count; ++i) samples[i] = values[BandOf(*c, c->first + i)];
  return 1;
}
