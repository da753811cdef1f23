// A 100-frame render of Snow at its default settings on 1920 x 1080, on one
// band and on one band per hardware thread; beside it, where OpenCV is
// installed, about as many soft sprites of about the same sizes blended with
// cv::blendLinear onto a copy of the frame, their shapes turned once with
// cv::warpAffine as the stars are.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "host/testing/harness.h"

#ifdef FX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 100;

int Bands(long requested) {
  return requested > 0 ? static_cast<int>(requested) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void BM_SnowHundredFrames(benchmark::State& state) {
  const int bands = Bands(state.range(0));
  const fxtest::ImagePtr input = fxtest::MakeImage(kWidth, kHeight, fxtest::Rgba{30, 40, 60, 255});
  for (auto _ : state) {
    fxtest::OperatorHarness snow("SnowOp", "SnowPlugIn");
    snow.Connect("Input", *input);
    for (int frame = 0; frame < kFrames; ++frame) {
      fxtest::RunOptions options = fxtest::Bands(bands);
      options.time = frame;
      fxtest::RunResult r = snow.Run(options);
      if (!r.image) state.SkipWithError(r.error.c_str());
      benchmark::DoNotOptimize(r.image.get());
    }
  }
  state.counters["bands"] = bands;
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_SnowHundredFrames)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef FX_HAVE_OPENCV
// At the defaults on 1920 x 1080 about 20 flakes are born per step and fall
// 96 to 200 rows per step, so about 160 are in the frame, their radii spread
// evenly from 0 to about 82 pixels and held to 50. Each frame copies the
// input and blends that many white sprites over it by their Gaussian
// weights.
void BM_OpenCvSprites(benchmark::State& state) {
  const int threads = Bands(state.range(0));
  cv::setNumThreads(threads);
  constexpr int kSprites = 160, kSizes = 41;
  std::vector<cv::Mat> weights(kSizes);
  for (int i = 0; i < kSizes; ++i) {
    const int c = std::max(1, static_cast<int>(std::ceil(i * 1.25)));
    const double sigma = std::max(i * 1.25, 0.01) / 3;
    const cv::Mat gauss = cv::getGaussianKernel(2 * c + 1, sigma, CV_32F);
    cv::Mat sprite = gauss * gauss.t();
    sprite /= sprite.at<float>(c, c);
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(c, c), 17.0 * i, 1.0);
    cv::warpAffine(sprite, weights[i], turn, sprite.size());
  }
  const cv::Mat input(kHeight, kWidth, CV_8UC4, cv::Scalar(60, 40, 30, 255));
  cv::Mat output;
  for (auto _ : state) {
    for (int frame = 0; frame < kFrames; ++frame) {
      input.copyTo(output);
      for (int s = 0; s < kSprites; ++s) {
        const int size = std::min(kSizes - 1, (s * 37 + frame) % 66);
        const cv::Mat& w = weights[size];
        const int x = (s * 7919 + frame * 31) % (kWidth - w.cols), y = (s * 104729 + frame * 96) % (kHeight - w.rows);
        cv::Mat roi = output(cv::Rect(x, y, w.cols, w.rows));
        const cv::Mat white(w.rows, w.cols, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        cv::Mat keep = 1.0f - w;
        cv::blendLinear(white, roi, w, keep, roi);
      }
      benchmark::DoNotOptimize(output.data);
    }
  }
  cv::setNumThreads(-1);
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_OpenCvSprites)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
