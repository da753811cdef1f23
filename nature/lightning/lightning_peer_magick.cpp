/*
 * Draws a lightning bolt with ImageMagick and adds it to a picture, for the benchmark to time
 * beside the operator. The constructor reads the picture once; Render clones it twice, for the
 * result and for a drawing layer, so repeated frames start from the same pixels. Strokes reach
 * ImageMagick as MVG text.
 */
#include <magick/MagickCore.h>

#include <string>

#include "nature/lightning/lightning_peer.h"

namespace lightning_peer {

namespace {

std::string Mvg(const Stroke& s) {
  std::string text = "stroke-width " + std::to_string(s.width) + " polyline";
  for (const lightning::PointF& p : s.path) text += " " + std::to_string(p.x) + "," + std::to_string(p.y);
  // The newline ends the command, so that Render can join the branches' texts into one drawing.
  return text + "\n";
}

bool Draw(::Image* layer, const std::string& mvg) {
  DrawInfo* draw = AcquireDrawInfo();
  CloneString(&draw->primitive, mvg.c_str());
  ExceptionInfo* e = AcquireExceptionInfo();
  QueryColorDatabase("white", &draw->stroke, e);
  QueryColorDatabase("none", &draw->fill, e);
  DestroyExceptionInfo(e);
  const bool ok = DrawImage(layer, draw) == MagickTrue;
  DestroyDrawInfo(draw);
  return ok;
}

}  // namespace

MagickBolt::MagickBolt(const std::uint8_t* bgra, int width, int height, int threads) : width_(width), height_(height) {
  MagickCoreGenesis(nullptr, MagickFalse);
  // The limit holds for the whole process, not for this object alone.
  SetMagickResourceLimit(ThreadResource, static_cast<MagickSizeType>(threads));
  ExceptionInfo* exception = AcquireExceptionInfo();
  exception_ = exception;
  picture_ = ConstituteImage(static_cast<size_t>(width), static_cast<size_t>(height), "BGRA", CharPixel, bgra,
                             exception);
}

MagickBolt::~MagickBolt() {
  if (picture_) DestroyImage(static_cast<::Image*>(picture_));
  DestroyExceptionInfo(static_cast<ExceptionInfo*>(exception_));
}

bool MagickBolt::Render(const Stroke& main, const std::vector<Stroke>& branches, double glow) {
  auto* picture = static_cast<::Image*>(picture_);
  auto* e = static_cast<ExceptionInfo*>(exception_);
  if (!picture) return false;
  ::Image* out = CloneImage(picture, 0, 0, MagickTrue, e);
  ::Image* layer = CloneImage(picture, 0, 0, MagickTrue, e);
  if (!out || !layer) return false;
  // The layer is added to the picture, so it must be black where nothing is drawn.
  MagickPixelPacket black;
  GetMagickPixelPacket(layer, &black);
  SetImageColor(layer, &black);
  // The main stroke is drawn and blurred before the branches join it on the layer, so the branches
  // get no glow.
  bool ok = Draw(layer, Mvg(main));
  ::Image* blurred = ok ? BlurImage(layer, glow, glow / 3, e) : nullptr;
  std::string rest;
  for (const Stroke& s : branches) rest += Mvg(s);
  ok = blurred && Draw(layer, rest) && CompositeImage(out, PlusCompositeOp, blurred, 0, 0) == MagickTrue &&
       CompositeImage(out, PlusCompositeOp, layer, 0, 0) == MagickTrue;
  if (blurred) DestroyImage(blurred);
  DestroyImage(layer);
  DestroyImage(out);
  return ok;
}

}  // namespace lightning_peer
