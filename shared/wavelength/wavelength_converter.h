// Conversion of light spectra sampled every 1 nm into CIE XYZ (1931 2-degree
// observer) and into linear RGB of a chosen set of primaries.
//
// A plain set of functions around one context that the caller creates and
// frees. Functions given a null context (or a null array) return their
// failure value: 0, -1 or zeros. A context is not safe for concurrent use:
// SpectrumToXyz writes its work array.
#pragma once

#include <array>

struct SpectralConverter;

// Chromaticity (x, y); z is ignored on input and set to 1 - x - y on output.
struct Chromaticity {
  double x, y, z;
};

// Red, green, blue and white.
using ChromaticitySet = std::array<Chromaticity, 4>;

// Row-major 3x3: XYZ->RGB rows give R, G, B; RGB->XYZ column d is primary d.
using Matrix3 = std::array<std::array<double, 3>, 3>;

// (X, Y, Z), (R, G, B) or (L*, a*, b*).
using Triple = std::array<double, 3>;

// The NTSC primaries with white (0.313, 0.329), used when none are given.
extern const ChromaticitySet kDefaultChromaticities;

// A converter for first..last nm (inclusive), or null when the range is empty,
// longer than kMaxSpectralSamples, catches no part of the colour-matching
// table, or when the primaries are dependent or the white's y is not above 0.
// Null chromaticities select the default set.
constexpr int kMaxSpectralSamples = 100000;
SpectralConverter* CreateSpectralConverter(int first, int last, const ChromaticitySet* chromaticities);
// Frees the converter and its waveband set. Returns 1, also for null.
int FreeSpectralConverter(SpectralConverter* converter);

// Linear XYZ and RGB (unclamped) of a spectrum of count samples.
Triple SpectrumToXyz(SpectralConverter* converter, const double* spectrum);
Triple SpectrumToRgb(SpectralConverter* converter, const double* spectrum);

// Sample arithmetic over the converter's count samples. Return 1.
int MultiplySamples(const SpectralConverter* converter, const double* a, const double* b, double* out);
int AddSamples(const SpectralConverter* converter, const double* a, const double* b, double* out);
int ScaleSamples(const SpectralConverter* converter, const double* a, double factor, double* out);
double SumSamples(const SpectralConverter* converter, const double* a);

// RGB->XYZ matrix of a set of primaries and white (Y of white = 1); 1 or 0.
int MatrixFromPrimaries(const SpectralConverter* converter, const ChromaticitySet& chromaticities,
                        Matrix3& out);
int InvertMatrix3(const SpectralConverter* converter, const Matrix3& matrix, Matrix3& inverse);
int MultiplyMatrix3(const SpectralConverter* converter, const Matrix3& a, const Matrix3& b, Matrix3& out);

// Relative black-body power by Planck's law, 1 at 560 nm; 0 (nothing
// written) for a temperature that is not a positive finite number.
int BlackbodySpectrum(const SpectralConverter* converter, double temperature, double* samples);

// Copy-outs. The YIQ ones copy the built-in NTSC matrices when flag is
// non-zero and return 1, else 0.
int GetMatchingFunctions(const SpectralConverter* converter, double* xBar, double* yBar, double* zBar);
int GetChromaticities(const SpectralConverter* converter, ChromaticitySet& out);
int GetXyzToRgbMatrix(const SpectralConverter* converter, Matrix3& out);
int GetRgbToXyzMatrix(const SpectralConverter* converter, Matrix3& out);
int GetYiqToRgbMatrix(int flag, Matrix3& out);
int GetRgbToYiqMatrix(int flag, Matrix3& out);
int FirstWavelength(const SpectralConverter* converter);
int LastWavelength(const SpectralConverter* converter);

// Matrices between this converter's RGB and another set's:
// toOther = other XYZ->RGB * this RGB->XYZ, fromOther = this XYZ->RGB * other
// RGB->XYZ. 0 when the other set's matrices cannot be made.
int PrimaryConversionMatrices(const SpectralConverter* converter, Matrix3& toOther, Matrix3& fromOther,
                              const ChromaticitySet& other);

// L*a*b* and L*u*v* of XYZ on a 0..1 scale against the converter's white.
Triple XyzToLab(const SpectralConverter* converter, double x, double y, double z);
Triple XyzToLuv(const SpectralConverter* converter, double x, double y, double z);

// Waveband set: mode 1 takes count bands from count + 1 strictly increasing
// edge wavelengths, band k covering [edge k, edge k+1). Any other input
// (including mode 0) empties the set and returns 0.
int SetWavebands(SpectralConverter* converter, int mode, int count, const int* edges);
int ClearWavebands(SpectralConverter* converter);
int WavebandCount(const SpectralConverter* converter);
// Mean of the samples in each band; 0 for a band with no sample in range.
int WavebandAverages(const SpectralConverter* converter, const double* spectrum, double* out);
// XYZ (or RGB) of a spectrum that is 1 inside band i, the first band also
// taking the wavelengths below the first edge and the last band those above
// the last edge: count X (R) values, then count Y (G), then count Z (B).
int WavebandXyz(const SpectralConverter* converter, double* out);
int WavebandColours(const SpectralConverter* converter, double* out);
// A step spectrum taking each band's value, extended at both ends as above.
int ExpandWavebands(const SpectralConverter* converter, const double* values, double* samples);
