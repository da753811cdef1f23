/*
 * Runs medianBlur on the caller's buffers, wrapped without copying.
 */
#include <opencv2/imgproc.hpp>

#include "filters/clean/clean_peers.h"

namespace clean_peers {

void OpenCvMedian(const std::uint8_t* in, std::uint8_t* out, int width, int height, int side, bool one_thread) {
  cv::setNumThreads(one_thread ? 1 : -1);
  const cv::Mat src(height, width, CV_8UC4, const_cast<std::uint8_t*>(in));
  // Matching size and type keep medianBlur from reallocating dst, so the result lands in out.
  cv::Mat dst(height, width, CV_8UC4, out);
  cv::medianBlur(src, dst, side);
}

}  // namespace clean_peers
