// A small refraction operator for the renderer's tests and benchmark: every
// parameter set directly, the surface given by a row function, and a log of
// the passes that ran.
#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "shared/refraction/refraction.h"

namespace fxtest {

class RefractionTestOp final : public fx::RefractionOperator<fx::RefractionParams> {
 public:
  // Row i of the surface, W heights.
  using Surface = std::function<void(int i, int width, float* heights)>;
  using Prepare = std::function<fx::SurfacePrep(fx::RefractionParams&, fx::RefractionBuffers&)>;
  using Finish = std::function<void(const fx::RefractionParams&, fx::RefractionBuffers&)>;

  static Surface Flat(float level = 0.5f) {
    return [level](int, int width, float* h) { std::fill(h, h + width, level); };
  }

  RefractionTestOp() : RefractionOperator(nullptr, nullptr, nullptr) {
    InputImage  = ImageIn ("Input");
    OutputImage = ImageOut("Output");
    EndConstruction(nullptr);
  }

  void Process(Request* request) override {
    Image* input = fx::ImageOf(request, InputImage);
    Image* output = NewImage(request, input);
    fx::RefractionParams params = settings;
    params.source = input;
    params.matte = matte;
    params.output = output;
    passes.clear();
    outcome = Render(request, params);
    HandOver(request, OutputImage, output, outcome != fx::RefractionOutcome::kStopped);
  }

  // Logs (WavePass, ChromaChannel) once per DoMultiProcess: chunk 0 runs
  // once in every call, and the calls follow one another.
  void ProcessChunk(Request* request, long k) override {
    if (k == 0) passes.emplace_back(WavePass, ChromaChannel);
    RefractionOperator::ProcessChunk(request, k);
  }

  fx::RefractionParams settings;
  Surface surface = Flat();
  Prepare prepare;
  Finish finish;
  const Image* matte = nullptr;
  std::vector<std::pair<int, int>> passes;
  fx::RefractionOutcome outcome = fx::RefractionOutcome::kStopped;
  Input* InputImage;
  Output* OutputImage;

 private:
  void HeightRow(const fx::RefractionParams& p, const fx::RefractionBuffers&, int i, float* heights) const override {
    surface(i, p.width, heights);
  }
  fx::SurfacePrep PrepareSurface(fx::RefractionParams& p, fx::RefractionBuffers& b) override {
    return prepare ? prepare(p, b) : fx::SurfacePrep::kRunPasses;
  }
  void FinishSurface(const fx::RefractionParams& p, fx::RefractionBuffers& b) override {
    if (finish) finish(p, b);
  }
};

}  // namespace fxtest
