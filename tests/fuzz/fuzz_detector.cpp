// The detector on arbitrary images and sizes: a header chooses the size,
// the threshold, the lens distortion and how the rest paints the image
// (raw bytes, rectangles on white, or marker-like quadrilaterals);
// every marker found then goes through the pose.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "fuzz_input_file.h"

#include "markers/camera_param.h"
#include "markers/pose.h"
#include "markers/tracker.h"

namespace {

// Sizes up to 1100 x 1100 (beyond ARToolKit's 1024 x 1024 label buffer).
constexpr int kMaxSide = 1100;

markers::CameraParam cameraFor(int width, int height, std::uint8_t distortion) {
  markers::CameraParam param;
  param.xsize = 640;
  param.ysize = 480;
  const double mat[3][4] = {{700.9514702992245, 0, 316.5, 0}, {0, 726.0941816535367, 241.5, 0}, {0, 0, 1, 0}};
  std::memcpy(param.mat, mat, sizeof mat);
  const double dist[4] = {318.5, 263.5, distortion * 2.0, 1.0127565206658486};
  std::memcpy(param.dist, dist, sizeof dist);
  return markers::changeCameraSize(param, width, height);
}

// The quadrant pattern (black where row < 8 and column < 8), so that
// sampled patterns are correlated against a real template.
const FuzzInputFile& quadrantPattern() {
  static const std::string text = [] {
    std::string t;
    for (int h = 0; h < 4; ++h) {
      for (int k = 0; k < 3; ++k) {
        for (int r = 0; r < 16; ++r) {
          for (int c = 0; c < 16; ++c) {
            const int rr = h == 0 ? r : h == 1 ? 15 - c : h == 2 ? 15 - r : c;
            const int cc = h == 0 ? c : h == 1 ? r : h == 2 ? 15 - c : 15 - r;
            t += rr < 8 && cc < 8 ? "0 " : "255 ";
          }
        }
      }
    }
    return t;
  }();
  static const FuzzInputFile file(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return file;
}

// Marker-like quadrilaterals: a dark outline with a light inner half and a
// dark inner quadrant, turned and distorted by the input, so that many
// inputs reach the vertex, line, sampling and pose stages.
void paintMarkers(std::vector<std::uint8_t>& image, int width, int height, const std::uint8_t* data, std::size_t size) {
  std::fill(image.begin(), image.end(), 255);
  cv::Mat view(height, width, CV_8UC1, image.data());
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const double cx = data[at] * width / 256.0, cy = data[at + 1] * height / 256.0;
    // Mostly inside the image: the outline reaches 1.6 half-sides out.
    const double room = std::min(std::min(cx, width - cx), std::min(cy, height - cy)) / 1.6;
    const double half = 5.0 + data[at + 2] * std::max(room - 5.0, 1.0) / 255.0;
    const double angle = data[at + 3] * (6.283185307179586 / 256.0);
    const auto quad = [&](double scale, double shiftX, double shiftY) {
      std::vector<cv::Point> points;
      for (int k = 0; k < 4; ++k) {
        const double a = angle + k * 1.5707963267948966;
        const double jitter = 1.0 + ((data[at + 4 + k] & 0x0f) - 8) / 40.0;
        const double u = std::cos(a) * half * scale * jitter, v = std::sin(a) * half * scale * jitter;
        points.emplace_back(static_cast<int>(cx + u + shiftX), static_cast<int>(cy + v + shiftY));
      }
      return points;
    };
    cv::fillConvexPoly(view, quad(1.414, 0, 0), cv::Scalar(data[at + 4] >> 6));
    cv::fillConvexPoly(view, quad(0.707, 0, 0), cv::Scalar(255 - (data[at + 5] >> 6)));
    cv::fillConvexPoly(view, quad(0.35, -half * 0.25, -half * 0.25), cv::Scalar(data[at + 6] >> 6));
  }
}

void paint(std::vector<std::uint8_t>& image, int width, int height, int mode, const std::uint8_t* data,
           std::size_t size) {
  if (mode == 2) {
    paintMarkers(image, width, height, data, size);
    return;
  }
  if (mode == 0) {
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = size == 0 ? 0 : data[i % size];
    return;
  }
  std::fill(image.begin(), image.end(), 255);
  for (std::size_t at = 0; at + 5 <= size; at += 5) {
    const int x0 = data[at] * width / 256, y0 = data[at + 1] * height / 256;
    const int x1 = std::min(width, x0 + data[at + 2] * 2), y1 = std::min(height, y0 + data[at + 3] * 2);
    for (int y = y0; y < y1; ++y) std::memset(&image[static_cast<std::size_t>(y) * width + x0], data[at + 4], x1 - x0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  // Mostly small images (fast runs), sometimes large ones.
  const int side = data[0] & 0x80 ? kMaxSide : 320;
  const int width = 1 + ((data[0] << 8 | data[1]) % side);
  const int height = 1 + ((data[2] << 8 | data[3]) % side);
  const int threshold = static_cast<int>(data[4]) - 1;  // -1 .. 254
  const int mode = (data[5] & 3) % 3;                   // raw bytes, rectangles, markers
  const std::uint8_t distortion = data[5] >> 2;
  data += 6;
  size -= 6;

  markers::Tracker tracker;
  if (tracker.loadPattern(quadrantPattern().path()) != 0) std::abort();
  if (!tracker.setCamera(cameraFor(width, height, distortion))) return 0;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
  paint(image, width, height, mode, data, size);

  const markers::GreyImage view{image.data(), width, height};
  for (int call = 0; call < 2; ++call) {
    const markers::MarkerInfo* list = nullptr;
    int count = -1;
    const int result = tracker.detectMarkers(view, threshold, &list, &count);
    if (result != 0) {
      if (count != 0) std::abort();
      continue;
    }
    if (count < 0 || count > 80 || (count > 0 && list == nullptr)) std::abort();
    for (int i = 0; i < count; ++i) {
      if (list[i].area < 500 || list[i].area > 100000) std::abort();
      const double centre[2] = {0.0, 0.0};
      double transform[3][4] = {};
      tracker.estimatePose(list[i], centre, 80.0, transform);
      double quat[4], pos[3];
      markers::transformToQuatPos(transform, quat, pos);
    }
  }
  return 0;
}
