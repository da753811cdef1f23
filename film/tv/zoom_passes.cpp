// The television's zooms about the picture centre: a lower resolution (the
// picture shrunk and enlarged back) and misaligned colour guns (each colour
// zoomed by its own factor). Every destination pixel depends on the source
// alone, so the zooms run in bands.
#include <cstring>

#include "film/tv/tv_params.h"
#include "shared/film_video/centre_zoom.h"

namespace tv {

void ShrinkRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  fx::ZoomAboutCentre(p.b->Plane(), p.a->Plane(), p.shrink, fx::kAllFourBytes, rows.begin, rows.end, aborted);
}

void EnlargeRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  fx::ZoomAboutCentre(p.a->Plane(), p.b->Plane(), 1 / p.shrink, fx::kAllFourBytes, rows.begin, rows.end, aborted);
}

// The rows are copied for their alpha, then each colour byte is zoomed over
// the copy.
void GunRows(const TVFrameParameters& p, fx::Band rows, const fx::AbortTest& aborted) {
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(p.width);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (aborted()) return;
    std::memcpy(p.a->Row(y), p.b->Row(y), row_bytes);
  }
  for (const auto& [gun, byte] : {std::pair{p.red_gun, fx::kAbgrRed}, std::pair{p.green_gun, fx::kAbgrGreen},
                                  std::pair{p.blue_gun, fx::kAbgrBlue}})
    fx::ZoomAboutCentre(p.b->Plane(), p.a->Plane(), gun, fx::ByteBit(byte), rows.begin, rows.end, aborted);
}

}  // namespace tv
