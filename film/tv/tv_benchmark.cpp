/*
 * Times renders of the television operator on a 1920 x 1080 test picture and, where OpenCV is
 * built in, a similar chain of OpenCV calls on the same picture. Both benchmarks build their input
 * and settings before the timed loop, so only the per-frame work is measured. The OpenCV chain is
 * the counterpart of BM_TV with defects at 2. Both count one item per pixel and use wall time, so
 * their rates can be set side by side.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/harness.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

int Threads(long requested) {
  // hardware_concurrency() may return 0 when the count is unknown; the max keeps the result at 1
  // or more.
  return requested > 0 ? static_cast<int>(requested)
                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// One frame after another on one operator. range(0): 0 the defaults, 1 the
// ghosts, edges, roll, hold, wrap, colour and fast-forward all on, 2 scan
// lines, record roll, half resolution, misaligned guns, fuzzy snow and the
// white dot; range(1): bands (0: one per hardware thread).
void BM_TV(benchmark::State& state) {
  fxtest::OperatorHarness tv("TVOp", "TVPlugIn");
  auto input = fxtest::TestPicture(kWidth, kHeight);
  tv.Connect("Input", *input);
  if (state.range(0) == 1) {
    // The first entry is spelled std::pair to fix the list's element type; the bare braces after
    // it convert to that type.
    for (const auto& [name, value] : {std::pair{"Ghos", 1.0}, {"Number of ghosts", 4.0}, {"Ghost offset", 45.0},
                                      {"Edge", 1.0}, {"Edge width", 6.0}, {"Edge depth", 6.0}, {"HzHo", 1.0},
                                      {"Hz Scale 1", 50.0}, {"Hz Scale 2", 40.0}, {"HzWr", 1.0},
                                      {"Hz wrap fine", 2.0}, {"VtRo", 1.0}, {"Vt roll speed", 15.0},
                                      {"Vt roll offset", 120.0}, {"Contrast", -0.1}, {"Colour", 1.3},
                                      {"FFFF", 1.0}, {"FF speed", 5.0}})
      tv.Set(name, value);
  }
  if (state.range(0) == 2) {
    for (const auto& [name, value] : {std::pair{"Scan", 1.0}, {"Scan width", 3.0}, {"Reco", 1.0}, {"Ress", 1.0},
                                      {"Alig", 1.0}, {"Red gun", 1.02}, {"Blue gun", 0.98}, {"Snow", 1.0},
                                      {"Snow density", 0.5}, {"Snow brightness", 0.44}, {"Fuzzy snow", 1.5},
                                      {"White dot", 0.8}})
      tv.Set(name, value);
  }
  const int bands = Threads(state.range(1));
  double frame = 0;
  for (auto _ : state) {
    // The time steps on by one per iteration, so defects that depend on the frame number move as
    // they would in playback.
    fxtest::RunResult r = tv.Run(fxtest::RunOptions{.time = frame++, .num_proc_zq = std::to_string(bands)});
    if (!r.image) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.image.get());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel(std::to_string(bands) + " bands");
}
// Three defect sets by two band settings give six runs. Wall time is used because CPU time covers
// only the calling thread by default and would miss work done on others.
BENCHMARK(BM_TV)
    ->ArgNames({"defects", "bands"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef FX_HAVE_OPENCV
// The peer of the late defects: row gains for the scan lines and the roll,
// half resolution by nearest shrink and bilinear enlargement, red and blue
// scaled about the centre, uniform noise blurred by a 5-tap Gaussian and
// added, and a radial mask.
void BM_OpenCvLateDefects(benchmark::State& state) {
  auto picture_in = fxtest::TestPicture(kWidth, kHeight);  // the operator's frame
  // The Mat is given no row step, so it relies on the rows lying one after another without
  // padding; clone() then gives it pixels of its own.
  const cv::Mat input = cv::Mat(kHeight, kWidth, CV_8UC4, picture_in->Rows[0]).clone();
  // 0 is turned into -1 because OpenCV takes 0 as "run sequentially" and a negative number as its
  // default thread count.
  cv::setNumThreads(state.range(0) > 0 ? static_cast<int>(state.range(0)) : -1);
  cv::Mat gains(kHeight, 1, CV_32F), mask(kHeight, kWidth, CV_32F);
  // The gains repeat as 1/3, 2/3, 1 down the rows.
  for (int y = 0; y < kHeight; ++y) gains.at<float>(y) = static_cast<float>(y % 3 + 1) / 3;
  // The disc's radius is 0.4 x 1920 = 768 about (960, 540), so on row 540 columns 193 to 1727 are
  // kept. It matches "White dot" 0.8 x W/2, but with a hard rim.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      mask.at<float>(y, x) = std::hypot(static_cast<float>(x - kWidth / 2), static_cast<float>(y - kHeight / 2)) <
                                     0.4f * kWidth
                                 ? 1.0f
                                 : 0.0f;
  const cv::Mat taps = cv::getGaussianKernel(5, 0.5, CV_32F);
  const auto about_centre = [](double k) {
    return cv::getRotationMatrix2D(cv::Point2f(kWidth / 2.0f, kHeight / 2.0f), 0, k);
  };
  cv::Mat picture, small, full, noise(kHeight, kWidth, CV_8UC4), fuzzy, snowed, output;
  std::vector<cv::Mat> channels;
  for (auto _ : state) {
    input.convertTo(picture, CV_32FC4);
    // row() is a view onto the same pixels, so this scales the picture in place, all four channels
    // alike.
    for (int y = 0; y < kHeight; ++y) picture.row(y) *= gains.at<float>(y);
    picture.convertTo(picture, CV_8UC4);
    cv::resize(picture, small, cv::Size(), 0.5, 0.5, cv::INTER_NEAREST);
    cv::resize(small, full, picture.size(), 0, 0, cv::INTER_LINEAR);
    // warpAffine applies one transform to every channel, so the planes are split to zoom two of
    // them differently. At 0.98 about 19 columns at either side (960 x 0.02) fall outside the
    // source and become 0.
    cv::split(full, channels);
    cv::warpAffine(channels[2], channels[2], about_centre(1.02), full.size());
    cv::warpAffine(channels[0], channels[0], about_centre(0.98), full.size());
    cv::merge(channels, full);
    // The upper bound is exclusive, so the bytes are 0 to 111, close to the 0.44 x 255 = 112.2 of
    // BM_TV's snow. Drawing them is part of the timed work.
    cv::randu(noise, 0, 112);
    cv::sepFilter2D(noise, fuzzy, -1, taps, taps, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    // The 8-bit add saturates at 255 instead of wrapping.
    cv::add(full, fuzzy, snowed);
    snowed.convertTo(picture, CV_32FC4);
    cv::Mat mask4;
    // multiply needs equal channel counts, so the one-channel mask is repeated four times; this
    // too is timed.
    cv::merge(std::vector<cv::Mat>(4, mask), mask4);
    cv::multiply(picture, mask4, picture);
    picture.convertTo(output, CV_8UC4);
    benchmark::DoNotOptimize(output.data);
  }
  // The thread count is global to OpenCV, so the default is put back for whatever runs next.
  cv::setNumThreads(-1);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvLateDefects)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
