/*
 * Exercises the spectral converter through its free functions, comparing results with reference
 * numbers, with algebraic identities or with documented failure values. Tests that need a
 * converter build their own through an owning pointer, so no state passes from one test to the
 * next. Sample arrays hold one value per nanometre: element 0 is the converter's first wavelength
 * and the length is last - first + 1. The only state changed after creation here is the set of
 * wavebands, which is why the waveband test sets bands before it queries them.
 */
#include "shared/wavelength/wavelength_converter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

// Values marked "reference" come from a Python script using numpy: the
// primaries matrix by numpy.linalg.solve (P S = W, columns scaled by S) and
// its inverse by numpy.linalg.inv; colour-matching values from a second,
// separately transcribed copy of the published CIE 1931 2-degree 5-nm table,
// interpolated to 1 nm; Planck's law evaluated directly with math.exp, and
// with c2 = h c / k from the exact SI constants (14387768.775 nm K).

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed creation leaves nothing to
// free.
struct Free {
  void operator()(SpectralConverter* c) const { FreeSpectralConverter(c); }
};
using Converter = std::unique_ptr<SpectralConverter, Free>;

// The result is empty when creation fails, so tests assert on it before use. A null chromaticities
// pointer selects the default primaries, as the identity check in the inversion test confirms.
Converter Make(int first, int last, const ChromaticitySet* chromaticities = nullptr) {
  return Converter(CreateSpectralConverter(first, last, chromaticities));
}

// The rows are red, green, blue and white. Their z stays 0 because the converter is expected to
// work it out as 1 - x - y.
const ChromaticitySet kRainbow = {{{0.85, 0.15, 0}, {0.05, 0.9, 0}, {0.2, 0.0, 0}, {0.3, 0.31, 0}}};

struct Bars {
  std::vector<double> x, y, z;
};

// The arrays are sized from the converter's own range before the call fills them. The check is an
// EXPECT because gtest's fatal assertions cannot be used in a function that returns a value.
Bars MatchingFunctions(const SpectralConverter* c) {
  const int n = LastWavelength(c) - FirstWavelength(c) + 1;
  Bars b{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  EXPECT_EQ(GetMatchingFunctions(c, b.x.data(), b.y.data(), b.z.data()), 1);
  return b;
}

// A spectrum of a single 1 yields the matching functions at that wavelength divided by the
// normalising sum. The index is not checked, so the wavelength must lie in the range: 555 in a
// range from 400 sets element 155.
std::vector<double> Spike(const SpectralConverter* c, int wavelength) {
  std::vector<double> s(LastWavelength(c) - FirstWavelength(c) + 1, 0.0);
  s[wavelength - FirstWavelength(c)] = 1;
  return s;
}

// The streamed indices name the element that differs, since the loops would otherwise report nine
// alike failures.
void ExpectMatrixNear(const Matrix3& actual, const Matrix3& expected, double tolerance) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(actual[i][j], expected[i][j], tolerance) << i << "," << j;
  }
}

// Written out here so that inverses are checked without leaning on the converter's own
// MultiplyMatrix3. The result must start at zero because the inner loop accumulates into it.
Matrix3 Product(const Matrix3& a, const Matrix3& b) {
  Matrix3 out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
    }
  }
  return out;
}

constexpr Matrix3 kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// The range starts at 380, so a wavelength's index is wavelength - 380 and each fifth element is a
// table row.
TEST(SpectralConverter, MatchingTableAgreesWithThePublishedObserver) {
  const Converter c = Make(380, 780);
  ASSERT_TRUE(c);
  const Bars b = MatchingFunctions(c.get());
  struct Row {
    int wavelength;
    double x, y, z;
  } rows[] = {{380, 0.0014, 0.0000, 0.0065}, {555, 0.5121, 1.0000, 0.0057},
              {600, 1.0622, 0.6310, 0.0008}, {780, 0, 0, 0}};
  for (const Row& r : rows) {
    const int i = r.wavelength - 380;
    // These wavelengths are table rows, not points between rows, so the four-decimal values must
    // come through interpolation unchanged to the last bit.
    EXPECT_EQ(b.x[i], r.x) << r.wavelength;
    EXPECT_EQ(b.y[i], r.y) << r.wavelength;
    EXPECT_EQ(b.z[i], r.z) << r.wavelength;
  }
  // Column sums of the 81 rows (reference): a slip in any digit shows here.
  double sums[3] = {0, 0, 0};
  // Steps of 5 from 0 to 400 visit 81 elements, the table rows alone; interpolated values would
  // change the sums.
  for (int i = 0; i <= 400; i += 5) {
    sums[0] += b.x[i];
    sums[1] += b.y[i];
    sums[2] += b.z[i];
  }
  EXPECT_NEAR(sums[0], 21.371399999999994, 1e-12);
  EXPECT_NEAR(sums[1], 21.371099999999995, 1e-12);
  EXPECT_NEAR(sums[2], 21.3715, 1e-12);
  // Chromaticities of single rows on the published spectral locus; at 700 nm
  // the four-decimal rounding of small values leaves about 8e-4.
  struct Locus {
    int wavelength;
    double x, y, tolerance;
  } locus[] = {{450, 0.1566, 0.0177, 2e-4}, {500, 0.0082, 0.5384, 2e-4}, {520, 0.0743, 0.8338, 2e-4},
               {600, 0.6270, 0.3725, 2e-4}, {700, 0.7347, 0.2653, 1e-3}};
  for (const Locus& l : locus) {
    const int i = l.wavelength - 380;
    // Chromaticity is a ratio, so any common scale cancels. At 600 nm the sum is 1.0622 + 0.6310 +
    // 0.0008 = 1.6940, and 1.0622 / 1.6940 = 0.6270.
    const double sum = b.x[i] + b.y[i] + b.z[i];
    EXPECT_NEAR(b.x[i] / sum, l.x, l.tolerance) << l.wavelength;
    EXPECT_NEAR(b.y[i] / sum, l.y, l.tolerance) << l.wavelength;
  }
}

// The range runs ten nanometres past the table at both ends, so the samples there must be filled
// with zeros rather than extrapolated.
TEST(SpectralConverter, InterpolatesEveryNanometreAndZeroOutsideTheTable) {
  const Converter c = Make(370, 790);
  ASSERT_TRUE(c);
  const Bars b = MatchingFunctions(c.get());
  auto at = [&](int wavelength) {
    const int i = wavelength - 370;
    return Triple{b.x[i], b.y[i], b.z[i]};
  };
  // The cases bracket each end of the table and include points between rows: 383 nm lies three
  // fifths of the way from the 380 row to the 385 row.
  struct Case {
    int wavelength;
    Triple expected;
  } cases[] = {
      {370, {0, 0, 0}},             {379, {0, 0, 0}},
      {380, {0.0014, 0.0, 0.0065}}, {383, {0.0018800000000000002, 6e-05, 0.0089}},  // reference
      {557, {0.54506, 0.998, 0.00498}},                                              // reference
      {780, {0, 0, 0}},             {781, {0, 0, 0}}, {790, {0, 0, 0}},
  };
  for (const Case& k : cases) {
    for (int f = 0; f < 3; ++f) EXPECT_NEAR(at(k.wavelength)[f], k.expected[f], 1e-15) << k.wavelength;
  }
  // 557 nm is two fifths of the way from the 555 row to the 560 row: 1 + 0.4 * (0.9950 - 1) =
  // 0.998. Exact equality also fixes the form a + t * (b - a), since another arrangement could
  // differ in the last bit.
  EXPECT_EQ(at(557)[1], 1.0 + 0.4 * (0.9950 - 1.0));
}

// Y is the sum of spectrum times y, divided by the sum of y over the same samples. For a spectrum
// of ones the two sums are equal, so the range cannot matter, be it one sample at 555 or 300 to
// 900, which overruns the table.
TEST(SpectralConverter, FlatSpectrumHasUnitLuminanceOverAnyRange) {
  const int ranges[][2] = {{400, 700}, {380, 720}, {300, 900}, {555, 555}, {700, 764}};
  for (const auto& r : ranges) {
    const Converter c = Make(r[0], r[1]);
    ASSERT_TRUE(c) << r[0];
    EXPECT_EQ(FirstWavelength(c.get()), r[0]);
    EXPECT_EQ(LastWavelength(c.get()), r[1]);
    const std::vector<double> flat(r[1] - r[0] + 1, 1.0);
    EXPECT_NEAR(SpectrumToXyz(c.get(), flat.data())[1], 1.0, 1e-14) << r[0];
  }
  // The flare's converter: 301 samples normalised by the sum of y over them.
  const Converter flare = Make(400, 700);
  // At 555 nm y is 1, so the result is the reciprocal of the y sum, 106.7955. The temporary vector
  // lives until the end of the full expression, so its data pointer stays valid during the call.
  EXPECT_NEAR(SpectrumToXyz(flare.get(), Spike(flare.get(), 555).data())[1], 1 / 106.7955, 1e-15);
}

TEST(SpectralConverter, DefaultPrimaryMatricesMatchNumpy) {
  const Converter c = Make(400, 700);
  ASSERT_TRUE(c);
  Matrix3 toXyz, toRgb;
  GetRgbToXyzMatrix(c.get(), toXyz);
  GetXyzToRgbMatrix(c.get(), toRgb);
  // The columns are the XYZ of red, green and blue at unit drive. Red's Z of about -5e-17 is
  // rounding left over from a red whose x + y is 1, so it needs an absolute tolerance.
  ExpectMatrixNear(toXyz,
                   {{{0.5893159749307367, 0.1789816284261775, 0.18307017779810097},
                     {0.2902601070554375, 0.6051283627742192, 0.1046115301703434},
                     {-4.882628090653175e-17, 0.06818347749568673, 1.019962419160848}}},
                   1e-12);
  ExpectMatrixNear(toRgb,
                   {{{1.9669571865443425, -0.5483333333333333, -0.29680428134556586},
                     {-0.954515329125338, 1.9379553651938681, -0.027441388638412972},
                     {0.06380840434910391, -0.12955039670878654, 0.982262709374082}}},
                   1e-12);
  ExpectMatrixNear(Product(toRgb, toXyz), kIdentity, 1e-12);
  // White at unit drive: (xw / yw, 1, zw / yw).
  for (int i = 0; i < 3; ++i) {
    const double sum = toXyz[i][0] + toXyz[i][1] + toXyz[i][2];
    // For X the row gives 0.58932 + 0.17898 + 0.18307 = 0.95137, which is 0.313 / 0.329.
    EXPECT_NEAR(sum, (Triple{0.313 / 0.329, 1.0, (1 - 0.313 - 0.329) / 0.329})[i], 1e-14);
  }
}

TEST(SpectralConverter, RainbowPrimariesIgnoreTheGivenZ) {
  ChromaticitySet withJunkZ = kRainbow;
  // A z of 7 would spoil both matrices if it were read. The stored value must instead be the
  // derived one, for blue 1 - 0.2 - 0.0 = 0.8.
  for (Chromaticity& p : withJunkZ) p.z = 7;
  const Converter c = Make(380, 720, &withJunkZ);
  ASSERT_TRUE(c);
  ChromaticitySet stored;
  GetChromaticities(c.get(), stored);
  EXPECT_DOUBLE_EQ(stored[2].z, 0.8);
  EXPECT_DOUBLE_EQ(stored[3].z, 1 - 0.3 - 0.31);
  Matrix3 toRgb;
  GetXyzToRgbMatrix(c.get(), toRgb);
  ExpectMatrixNear(toRgb,
                   {{{1.6351648351648356, -0.06813186813186818, -0.4087912087912088},
                     {-0.19946380697050936, 1.1302949061662197, 0.04986595174262733},
                     {0.008172231985940208, -0.046309314586994665, 0.8253954305799649}}},
                   1e-12);
  const Triple rgb = SpectrumToRgb(c.get(), Spike(c.get(), 550).data());
  const Triple expected = {0.005965189225704756, 0.009721173803134824, -0.0003309090285216255};  // reference
  // The expected blue is slightly negative, so this also holds only if the result is not clamped
  // at zero.
  for (int f = 0; f < 3; ++f) EXPECT_NEAR(rgb[f], expected[f], 1e-15);
}

TEST(SpectralConverter, SingleWavelengthsConvertUnclamped) {
  const Converter c = Make(400, 700);
  ASSERT_TRUE(c);
  // Each XYZ is a table row over the y sum for 400 to 700 nm: at 600 nm X = 1.0622 / 106.7955 =
  // 0.009946.
  struct Case {
    int wavelength;
    Triple xyz, rgb;  // reference
  } cases[] = {
      {450,
       {0.0031480727184197833, 0.0003558202358713616, 0.016593395789148417},
       {0.001072025248976447, -0.002770665754462531, 0.01645385074978857}},
      {500,
       {4.588208304657031e-05, 0.0030244720049065737, 0.002546923793605536},
       {-0.0023241086092447086, 0.005747605471534445, 0.002112854380513438}},
      {600,
       {0.009946111961646324, 0.005908488653548136, 7.490952334133929e-06},
       {0.016321531776048528, 0.001956465391608129, -0.00012344343213081886}},
  };
  for (const Case& k : cases) {
    const std::vector<double> s = Spike(c.get(), k.wavelength);
    const Triple xyz = SpectrumToXyz(c.get(), s.data());
    const Triple rgb = SpectrumToRgb(c.get(), s.data());
    for (int f = 0; f < 3; ++f) {
      // XYZ is held tighter than RGB because RGB adds the rounding of a matrix product.
      EXPECT_NEAR(xyz[f], k.xyz[f], 1e-16) << k.wavelength;
      EXPECT_NEAR(rgb[f], k.rgb[f], 1e-15) << k.wavelength;
    }
  }
  // Outside the gamut: negative red at 500 nm, negative green at 450 nm.
  EXPECT_LT(SpectrumToRgb(c.get(), Spike(c.get(), 500).data())[0], 0);
  EXPECT_LT(SpectrumToRgb(c.get(), Spike(c.get(), 450).data())[1], 0);
}

TEST(SpectralConverter, CreationFailsForUnusableRangesAndPrimaries) {
  ChromaticitySet flatWhite = kDefaultChromaticities;
  // White is scaled by 1 / y to unit luminance, so a white with y = 0 has no finite XYZ.
  flatWhite[3] = {0.3, 0.0, 0};
  ChromaticitySet sameRedGreen = kDefaultChromaticities;
  sameRedGreen[0] = sameRedGreen[1] = {0.25, 0.25, 0};  // an exact zero pivot
  ChromaticitySet blueBetween = kDefaultChromaticities;
  blueBetween[2] = {0.44, 0.52, 0};  // halfway between red and green: a pivot of about 1e-17
  ChromaticitySet notANumber = kDefaultChromaticities;
  // NaN compares false with every number, so a check of the form pivot < limit would let it pass;
  // creation has to refuse it all the same.
  notANumber[1].x = std::numeric_limits<double>::quiet_NaN();
  // For INT_MIN to INT_MAX the difference last - first already overflows int, so the sample count
  // cannot be formed in int before the range is judged.
  struct Case {
    const char* what;
    int first, last;
    const ChromaticitySet* chromaticities;
  } cases[] = {
      {"last before first", 700, 400, nullptr},
      {"below the table", 100, 379, nullptr},
      {"above the table", 781, 900, nullptr},
      {"only the table's zero tail", 765, 900, nullptr},
      {"too many samples", INT_MIN, INT_MAX, nullptr},
      {"white with y = 0", 400, 700, &flatWhite},
      {"equal primaries", 400, 700, &sameRedGreen},
      {"dependent primaries", 400, 700, &blueBetween},
      {"NaN primary", 400, 700, &notANumber},
  };
  for (const Case& k : cases) EXPECT_FALSE(Make(k.first, k.last, k.chromaticities)) << k.what;
  // 764 nm still carries one fifth of the 760 row, so the y sum is above zero and can be divided
  // by. From 765 nm on it would be zero, as the failing case above shows.
  EXPECT_TRUE(Make(764, 900));  // 761..764 still see the 760 nm row
}

TEST(SpectralConverter, NullContextsReturnTheirFailureValues) {
  // The inputs are nonzero and the output starts at zero, so a call that wrote a result despite
  // its null converter would show in the final loop.
  double a[4] = {1, 2, 3, 4}, out[4] = {};
  Matrix3 m = kIdentity;
  ChromaticitySet chroma;
  // Freeing nothing counts as success, as with free(NULL); the other calls report failure.
  EXPECT_EQ(FreeSpectralConverter(nullptr), 1);
  EXPECT_EQ(ClearWavebands(nullptr), 0);
  EXPECT_EQ(FirstWavelength(nullptr), -1);
  EXPECT_EQ(LastWavelength(nullptr), -1);
  EXPECT_EQ(MatrixFromPrimaries(nullptr, kDefaultChromaticities, m), 0);
  EXPECT_EQ(InvertMatrix3(nullptr, kIdentity, m), 0);
  EXPECT_EQ(MultiplyMatrix3(nullptr, kIdentity, kIdentity, m), 0);
  EXPECT_EQ(SpectrumToXyz(nullptr, a), (Triple{0, 0, 0}));
  EXPECT_EQ(SpectrumToRgb(nullptr, a), (Triple{0, 0, 0}));
  EXPECT_EQ(XyzToLab(nullptr, 1, 1, 1), (Triple{0, 0, 0}));
  EXPECT_EQ(XyzToLuv(nullptr, 1, 1, 1), (Triple{0, 0, 0}));
  EXPECT_EQ(SumSamples(nullptr, a), 0);
  EXPECT_EQ(MultiplySamples(nullptr, a, a, out), 0);
  EXPECT_EQ(AddSamples(nullptr, a, a, out), 0);
  EXPECT_EQ(ScaleSamples(nullptr, a, 2, out), 0);
  EXPECT_EQ(BlackbodySpectrum(nullptr, 5000, out), 0);
  EXPECT_EQ(GetMatchingFunctions(nullptr, out, out, out), 0);
  EXPECT_EQ(GetChromaticities(nullptr, chroma), 0);
  EXPECT_EQ(GetXyzToRgbMatrix(nullptr, m), 0);
  EXPECT_EQ(GetRgbToXyzMatrix(nullptr, m), 0);
  EXPECT_EQ(PrimaryConversionMatrices(nullptr, m, m, kDefaultChromaticities), 0);
  EXPECT_EQ(SetWavebands(nullptr, 1, 1, nullptr), 0);
  EXPECT_EQ(WavebandCount(nullptr), 0);
  EXPECT_EQ(WavebandAverages(nullptr, a, out), 0);
  EXPECT_EQ(WavebandXyz(nullptr, out), 0);
  EXPECT_EQ(WavebandColours(nullptr, out), 0);
  EXPECT_EQ(ExpandWavebands(nullptr, a, out), 0);
  for (double v : out) EXPECT_EQ(v, 0);
  // A converter with a null spectrum is no better.
  const Converter c = Make(400, 700);
  EXPECT_EQ(SpectrumToRgb(c.get(), nullptr), (Triple{0, 0, 0}));
}

TEST(SpectralConverter, MatrixInversionPivotsAndRejectsSingular) {
  const Converter c = Make(400, 700);
  // A zero leading entry needs a row exchange.
  const Matrix3 m = {{{0, 2, 1}, {1, 1, 0}, {3, 0, 1}}};
  Matrix3 inverse;
  // The determinant of m is -5, so an inverse exists even though elimination cannot divide by
  // m[0][0] = 0.
  ASSERT_EQ(InvertMatrix3(c.get(), m, inverse), 1);
  ExpectMatrixNear(Product(m, inverse), kIdentity, 1e-15);
  const Matrix3 singular = {{{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}};
  // In exact decimals the middle row is the mean of the other two. Binary rounding can leave a
  // tiny nonzero pivot, so rejecting this matrix takes a threshold rather than a comparison with
  // 0.
  const Matrix3 nearlySingular = {{{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}}};
  EXPECT_EQ(InvertMatrix3(c.get(), singular, inverse), 0);
  EXPECT_EQ(InvertMatrix3(c.get(), nearlySingular, inverse), 0);
  // The conversion to another set and back is the identity.
  Matrix3 toOther, fromOther;
  ASSERT_EQ(PrimaryConversionMatrices(c.get(), toOther, fromOther, kRainbow), 1);
  ExpectMatrixNear(Product(fromOther, toOther), kIdentity, 1e-12);
  // Converting to the primaries the converter already has must change nothing.
  ASSERT_EQ(PrimaryConversionMatrices(c.get(), toOther, fromOther, kDefaultChromaticities), 1);
  ExpectMatrixNear(toOther, kIdentity, 1e-12);
  ChromaticitySet flatWhite = kRainbow;
  flatWhite[3].y = 0;
  EXPECT_EQ(PrimaryConversionMatrices(c.get(), toOther, fromOther, flatWhite), 0);
}

TEST(SpectralConverter, BlackbodyFollowsPlanck) {
  const Converter c = Make(400, 700);
  std::vector<double> s(301);
  struct Case {
    double temperature;
    double expected[4];  // reference at 400, 480, 650 and 700 nm
  } cases[] = {
      {1500, {0.005689872580450547, 0.12443042682800928, 5.085893919952548, 10.074400597147418}},
      {3200, {0.21663123453307706, 0.5668522009224778, 1.4436827754626762, 1.634577959876934}},
      {6500, {1.0896235221917805, 1.108003535546789, 0.8323455395817378, 0.7398541621413858}},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(BlackbodySpectrum(c.get(), k.temperature, s.data()), 1);
    // Element 160 is 560 nm, the wavelength at which the spectrum is scaled to exactly 1.
    EXPECT_EQ(s[160], 1.0) << k.temperature;
    const int at[4] = {0, 80, 250, 300};
    // The values run from 0.0057 to 10, so the ratio is compared with 1 to hold each to the same
    // relative error.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(s[at[i]] / k.expected[i], 1.0, 1e-12) << k.temperature;
  }
  // Against the exact physical constant the given 1.4388e7 is within 1e-4.
  ASSERT_EQ(BlackbodySpectrum(c.get(), 3200, s.data()), 1);
  EXPECT_NEAR(s[0] / 0.21664240714876282, 1.0, 1e-4);
  EXPECT_NEAR(s[300] / 1.6345359835375959, 1.0, 1e-4);

  for (double bad : {-1.0, 0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // The filler value shows that a refused temperature leaves the start of the caller's buffer as
    // it was.
    std::vector<double> untouched(301, 42.0);
    EXPECT_EQ(BlackbodySpectrum(c.get(), bad, untouched.data()), 0) << bad;
    EXPECT_EQ(untouched[0], 42.0);
  }
  // Very cold and very hot bodies stay finite, and wavelengths up to 0 nm get 0.
  for (double t : {10.0, 1e30}) {
    // With c2 = 1.4388e7 the exponent at 400 nm and 10 K is about 3600, beyond what exp can return
    // in a double. At 1e30 K it is about 4e-26, where exp(x) - 1 evaluates to 0. A plain quotient
    // of two such terms would give infinity or NaN.
    ASSERT_EQ(BlackbodySpectrum(c.get(), t, s.data()), 1);
    for (double v : s) ASSERT_TRUE(std::isfinite(v)) << t;
  }
  // From -10 to 400 there are 411 samples and the index is wavelength + 10, so elements 0 to 10
  // are the wavelengths up to 0 nm, where Planck's formula cannot be evaluated.
  const Converter wide = Make(-10, 400);
  std::vector<double> w(411);
  ASSERT_EQ(BlackbodySpectrum(wide.get(), 5000, w.data()), 1);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(w[i], 0.0);
  EXPECT_GT(w[110], 0.0);  // 100 nm
}

TEST(SpectralConverter, LabAndLuvAgainstTheWhite) {
  const Converter c = Make(400, 700);
  // The XYZ of the default white at Y = 1, from its chromaticity: X = x / y and Z = z / y.
  // Relative to itself white has no colour, so a, b, u and v must vanish.
  const double xw = 0.313 / 0.329, zw = (1 - 0.313 - 0.329) / 0.329;
  const Triple white = XyzToLab(c.get(), xw, 1, zw);
  EXPECT_NEAR(white[0], 100.03793957844853, 1e-12);  // the cube-root form without a toe
  EXPECT_NEAR(white[1], 0, 1e-12);
  EXPECT_NEAR(white[2], 0, 1e-12);
  const Triple lab = XyzToLab(c.get(), 0.2, 0.3, 0.4);
  const Triple luv = XyzToLuv(c.get(), 0.2, 0.3, 0.4);
  // Both spaces share the lightness 61.68 because it depends on Y alone.
  const Triple labRef = {61.679931961250176, -37.41471165207727, -9.38302806713498};  // reference
  const Triple luvRef = {61.679931961250176, -50.07114429068977, -8.609605567757718};
  for (int f = 0; f < 3; ++f) {
    EXPECT_NEAR(lab[f], labRef[f], 1e-11);
    EXPECT_NEAR(luv[f], luvRef[f], 1e-11);
  }
  const Triple whiteLuv = XyzToLuv(c.get(), xw, 1, zw);
  EXPECT_NEAR(whiteLuv[1], 0, 1e-12);
  EXPECT_NEAR(whiteLuv[2], 0, 1e-12);
  // The u and v coordinates divide by X + 15Y + 3Z, which is 0 for black. The lightness is the
  // bare offset of -16, because its cube-root term vanishes.
  EXPECT_EQ(XyzToLuv(c.get(), 0, 0, 0), (Triple{-16, 0, 0}));  // black: no 0/0
}

TEST(SpectralConverter, WavebandsAverageExpandAndConvert) {
  const Converter c = Make(400, 700);
  std::vector<double> ramp(301);
  // Each sample equals its own wavelength, so a band's average reads directly as its mean
  // wavelength.
  for (int i = 0; i < 301; ++i) ramp[i] = 400 + i;
  const int edges[] = {400, 500, 600, 701};
  // A band includes its lower edge and excludes its upper one. The first covers 400 to 499, mean
  // 449.5; the last edge has to be 701 for 700 nm to count, giving (600 + 700) / 2 = 650.
  ASSERT_EQ(SetWavebands(c.get(), 1, 3, edges), 1);
  EXPECT_EQ(WavebandCount(c.get()), 3);
  double averages[3];
  ASSERT_EQ(WavebandAverages(c.get(), ramp.data(), averages), 1);
  EXPECT_DOUBLE_EQ(averages[0], 449.5);
  EXPECT_DOUBLE_EQ(averages[1], 549.5);
  EXPECT_DOUBLE_EQ(averages[2], 650.0);

  // Bands partly or wholly outside the range.
  const int outside[] = {300, 350, 400, 800};
  ASSERT_EQ(SetWavebands(c.get(), 1, 3, outside), 1);
  // The first two bands contain no sample, 400 being excluded from the second, and must give 0
  // rather than 0 / 0. The third is cut to 400 to 700, with mean 550.
  ASSERT_EQ(WavebandAverages(c.get(), ramp.data(), averages), 1);
  EXPECT_EQ(averages[0], 0.0);
  EXPECT_EQ(averages[1], 0.0);
  EXPECT_DOUBLE_EQ(averages[2], 550.0);

  // Edges inside the range: the end bands extend to the range's ends. Each
  // band's XYZ is that of a step spectrum of ones in the band.
  const int inner[] = {450, 550, 650};
  ASSERT_EQ(SetWavebands(c.get(), 1, 2, inner), 1);
  double xyz[6], colours[6];
  ASSERT_EQ(WavebandXyz(c.get(), xyz), 1);
  ASSERT_EQ(WavebandColours(c.get(), colours), 1);
  std::vector<double> step(301);
  for (int band = 0; band < 2; ++band) {
    // One band at 1 and the other at 0, so the expanded step isolates that band's contribution.
    const double unit[2] = {band == 0 ? 1.0 : 0.0, band == 1 ? 1.0 : 0.0};
    ASSERT_EQ(ExpandWavebands(c.get(), unit, step.data()), 1);
    EXPECT_EQ(step[0], unit[0]);      // 400 nm, below the first edge
    EXPECT_EQ(step[149], unit[0]);    // 549 nm
    EXPECT_EQ(step[150], unit[1]);    // 550 nm
    EXPECT_EQ(step[300], unit[1]);    // 700 nm, above the last edge
    const Triple x = SpectrumToXyz(c.get(), step.data());
    const Triple rgb = SpectrumToRgb(c.get(), step.data());
    for (int f = 0; f < 3; ++f) {
      // The output is laid out by component, then band: with two bands, elements 0 and 1 are X, 2
      // and 3 are Y, 4 and 5 are Z.
      EXPECT_EQ(xyz[f * 2 + band], x[f]);
      EXPECT_NEAR(colours[f * 2 + band], rgb[f], 1e-15);
    }
  }
  EXPECT_NEAR(xyz[2] + xyz[3], 1.0, 1e-14);  // the bands' Y add up to a flat spectrum's

  // Anything but valid bands empties the set.
  const int unordered[] = {400, 500, 500};
  // The cases cover modes other than 1, a count of zero, an edge that repeats instead of rising,
  // and missing edges.
  struct Case {
    int mode, count;
    const int* edges;
  } bad[] = {{0, 3, edges}, {2, 3, edges}, {1, 0, edges}, {1, 2, unordered}, {1, 3, nullptr}};
  for (const Case& k : bad) {
    // Valid bands are set again on each turn; otherwise a count of 0 could be left over from the
    // previous case instead of showing that this call emptied the set.
    ASSERT_EQ(SetWavebands(c.get(), 1, 3, edges), 1);
    EXPECT_EQ(SetWavebands(c.get(), k.mode, k.count, k.edges), 0);
    EXPECT_EQ(WavebandCount(c.get()), 0);
    EXPECT_EQ(WavebandAverages(c.get(), ramp.data(), averages), 0);
    EXPECT_EQ(WavebandXyz(c.get(), xyz), 0);
  }
}

TEST(SpectralConverter, YiqMatricesAreNearInverses) {
  Matrix3 toYiq, toRgb;
  Matrix3 untouched = kIdentity;
  // These two functions take no converter, only a selector; 0 is refused and leaves the matrix as
  // it was.
  EXPECT_EQ(GetRgbToYiqMatrix(0, untouched), 0);
  EXPECT_EQ(untouched, kIdentity);
  ASSERT_EQ(GetRgbToYiqMatrix(1, toYiq), 1);
  ASSERT_EQ(GetYiqToRgbMatrix(1, toRgb), 1);
  EXPECT_EQ(toYiq[1][2], -0.321);
  EXPECT_EQ(toRgb[2][2], 1.7051);
  // Both are published rounded: they undo each other to about 1%.
  ExpectMatrixNear(Product(toRgb, toYiq), kIdentity, 1e-2);
}

}  // namespace
