// A small warp operator for the render's tests and benchmark: the two image
// inputs and the output of the warp operator, its shape state set directly,
// and a Process that makes the work images, renders and hands over.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "host/host.h"
#include "warp/meshwarp/warp_render.h"

namespace meshwarp::testing {

// A curve of straight segments through the anchors (image fractions, y up),
// each handle on its anchor, so that flattening leaves the anchors as they are.
inline CurvePtr PolylineCurve(const std::vector<Vec2>& anchors, int id, int partnerId, int group = 0) {
  auto c = std::make_unique<Curve>();
  c->id = id;
  c->partnerId = partnerId;
  c->group = group;
  for (std::size_t k = 0; k < anchors.size(); ++k) {
    c->points.push_back({anchors[k].x, anchors[k].y, kFree});
    if (k + 1 < anchors.size()) {
      c->points.push_back({anchors[k].x, anchors[k].y, kFree});
      c->points.push_back({anchors[k + 1].x, anchors[k + 1].y, kFree});
    }
  }
  c->capacity = c->count();
  return c;
}

// Adds a working pair: source curve s and destination curve d (ids from the
// state's counter).
inline void AddPair(ShapeState& state, CurvePtr s, CurvePtr d) {
  s->id = state.nextCurveId++;
  d->id = state.nextCurveId++;
  s->partnerId = d->id;
  d->partnerId = s->id;
  state.working().source.PushBack(std::move(s));
  state.working().dest.PushBack(std::move(d));
}
inline void AddPair(ShapeState& state, const std::vector<Vec2>& s, const std::vector<Vec2>& d, int group = 0) {
  AddPair(state, PolylineCurve(s, 0, 0, group), PolylineCurve(d, 0, 0, group));
}

class WarpTestOp final : public WarpRenderOperator {
 public:
  WarpTestOp() : WarpRenderOperator(nullptr, nullptr, nullptr) {
    SourceImage = ImageIn("S(ource)");
    DestImage = ImageIn("D(est)");
    OutputImage = ImageOut("Output");
    EndConstruction(nullptr);
  }

  void Process(Request* request) override {
    Image* source = fx::ImageOf(request, SourceImage);
    Image* dest = fx::ImageOf(request, DestImage);
    Image* output = NewImage(request, source);
    Image* warpedSource = NewImage(request, source);
    Image* warpedDest = NewImage(request, dest);
    Image* mask = NewImage(request, source);
    state->images = {source, dest, output, warpedSource, warpedDest, mask};
    if (beforeRender) beforeRender();
    const bool done = Render(request, *state);
    if (afterRender) afterRender();
    state->images = {};
    warpedSource->Recycle();
    warpedDest->Recycle();
    mask->Recycle();
    HandOver(request, OutputImage, output, done);
  }

  std::unique_ptr<ShapeState> state = std::make_unique<ShapeState>();
  std::function<void()> beforeRender;  // called just before and after Render
  std::function<void()> afterRender;
  Input* SourceImage;
  Input* DestImage;
  Output* OutputImage;
};

}  // namespace meshwarp::testing
