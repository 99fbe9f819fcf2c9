#include "tools/demo/demo_outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/demo/annotate.h"

namespace demo {
namespace {

namespace fs = std::filesystem;

bool writePicture(const fs::path& path, const cv::Mat& picture) {
  try {
    return cv::imwrite(path.string(), picture);
  } catch (const cv::Exception&) {
    return false;
  }
}

// Unturns the half-turned threshold view into an upright grey picture.
cv::Mat thresholdPicture(const std::vector<float>& colours, int width, int height) {
  cv::Mat grey(height, width, CV_8UC1);
  const std::size_t n = static_cast<std::size_t>(width) * height;
  for (std::size_t k = 0; k < n; ++k) {
    const float value = colours[4 * (n - 1 - k)];
    grey.at<std::uint8_t>(static_cast<int>(k / width), static_cast<int>(k % width)) =
        static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
  }
  return grey;
}

}  // namespace

int writeAnnotatedFrames(const fs::path& outDir, const TrackedFrames& run, const tools::SceneTruth* truth,
                         const markers::CameraParam& workCamera, double markerWidth,
                         const std::vector<std::string>& patternNames) {
  int written = 0;
  for (const auto& [record, picture] : run.kept) {
    if (picture.empty()) continue;
    const std::vector<tools::TruthMarker>* frameTruth = nullptr;
    if (truth && record.stamp) {
      if (const auto it = truth->frames.find(*record.stamp); it != truth->frames.end()) frameTruth = &it->second;
    }
    char name[64];
    std::snprintf(name, sizeof name, "frame-%04d.png", record.index);
    if (writePicture(outDir / name, annotateFrame(picture, record, frameTruth, workCamera, markerWidth, patternNames))) {
      ++written;
    }
  }
  return written;
}

bool writeThresholdPicture(const fs::path& path, const TrackedFrames& run, const DemoSettings& settings, int width,
                           int height) {
  if (!run.thresholdColours.empty()) return writePicture(path, thresholdPicture(run.thresholdColours, width, height));
  if (settings.path == DetectPath::kAdaptive || run.kept.empty() || run.kept.front().second.empty()) return false;
  // The grey stream has no adaptive view: show what the fixed threshold keeps.
  cv::Mat grey;
  cv::cvtColor(run.kept.front().second, grey, cv::COLOR_RGB2GRAY);
  cv::Mat binary;
  cv::threshold(grey, binary, settings.threshold, 255, cv::THRESH_BINARY);
  return writePicture(path, binary);
}

bool writeResults(const fs::path& path, const std::vector<FrameRecord>& records) {
  std::FILE* file = std::fopen(path.string().c_str(), "w");
  if (!file) return false;
  std::fprintf(file,
               "frame,scene_frame,pattern,confidence,position_x,position_y,position_z,"
               "rotation_x,rotation_y,rotation_z,rotation_w,centre_x,centre_y,"
               "corner0_x,corner0_y,corner1_x,corner1_y,corner2_x,corner2_y,corner3_x,corner3_y\n");
  for (const FrameRecord& record : records) {
    for (const MarkerResult& r : record.results) {
      std::fprintf(file, "%d,%lld,%d,%.6f", record.index, stampValue(record.stamp), r.pattern, r.confidence);
      for (const float v : r.position) std::fprintf(file, ",%.6g", v);
      for (const float v : r.rotation) std::fprintf(file, ",%.6g", v);
      for (const float v : r.centre) std::fprintf(file, ",%.6g", v);
      for (const float v : r.corners) std::fprintf(file, ",%.6g", v);
      std::fprintf(file, "\n");
    }
  }
  return std::fclose(file) == 0;
}

}  // namespace demo
