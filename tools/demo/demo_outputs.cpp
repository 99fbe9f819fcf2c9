/*
 * Turns the outcome of a demo run into PNG pictures and a comma-separated table. The picture
 * writers take a TrackedFrames: one walks its kept pairs of record and picture, the other prefers
 * the threshold colours and falls back to the first kept picture. Pictures are encoded in memory
 * by writePicture, and the table is built as one string; both end in tools::writeFileSafely. No
 * state is held between calls, so the writers do not depend on each other's order.
 */
#include "tools/demo/demo_outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string_view>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/cli/safe_file.h"
#include "tools/demo/annotate.h"
#include "tools/demo/colour_byte.h"

namespace demo {
namespace {

namespace fs = std::filesystem;

// Encoding comes first, so a picture OpenCV cannot encode yields false before the path is touched.
// OpenCV can also throw, and the catch turns that into the same false.
bool writePicture(const fs::path& path, const cv::Mat& picture) {
  std::vector<uchar> bytes;
  try {
    if (!cv::imencode(".png", picture, bytes)) return false;
  } catch (const cv::Exception&) {
    return false;
  }
  std::string error;
  return tools::writeFileSafely(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                error);
}

}  // namespace

cv::Mat uprightThresholdPicture(const std::vector<float>& colours, int width, int height) {
  cv::Mat grey(height, width, CV_8UC1);
  const std::size_t n = static_cast<std::size_t>(width) * height;
  for (std::size_t k = 0; k < n; ++k) {
    // Each pixel takes four floats, the first of which gives the grey. Walking the pixels
    // backwards undoes the half turn: at 640 x 480, k = 0 reads element 4 * 307199 and fills row
    // 0, column 0. The caller must supply at least 4 * width * height floats.
    const float value = colours[4 * (n - 1 - k)];
    grey.at<std::uint8_t>(static_cast<int>(k / width), static_cast<int>(k % width)) = colourByte(value);
  }
  return grey;
}

int writeAnnotatedFrames(const fs::path& outDir, const TrackedFrames& run, const sim::SceneTruth* truth,
                         const markers::CameraParam& workCamera, double markerWidth,
                         const std::vector<std::string>& patternNames) {
  int written = 0;
  for (const auto& [record, picture] : run.kept) {
    if (picture.empty()) continue;
    const std::vector<sim::TruthMarker>* frameTruth = nullptr;
    if (truth && record.stamp) {
      // A frame without a stamp, or whose stamp the truth lacks, keeps the null pointer and is
      // still annotated and written.
      if (const auto it = truth->frames.find(*record.stamp); it != truth->frames.end()) frameTruth = &it->second;
    }
    char name[64];
    std::snprintf(name, sizeof name, "frame-%04d.png", record.index);
    if (writePicture(outDir / name,
                     annotateFrame(picture, record, frameTruth, workCamera, markerWidth, patternNames))) {
      ++written;
    }
  }
  return written;
}

bool writeThresholdPicture(const fs::path& path, const TrackedFrames& run, const DemoSettings& settings, int width,
                           int height) {
  if (!run.thresholdColours.empty())
    return writePicture(path, uprightThresholdPicture(run.thresholdColours, width, height));
  // The emptiness test on kept must stay ahead of front(), which is undefined on an empty
  // container.
  if (settings.path == DetectPath::kAdaptive || run.kept.empty() || run.kept.front().second.empty()) return false;
  // The grey stream has no adaptive view: show what the fixed threshold keeps.
  cv::Mat grey;
  cv::cvtColor(run.kept.front().second, grey, cv::COLOR_RGB2GRAY);
  cv::Mat binary;
  // THRESH_BINARY turns values above the threshold white: at 100, grey 100 becomes 0 and 101
  // becomes 255, matching "dark at or below".
  cv::threshold(grey, binary, settings.threshold, 255, cv::THRESH_BINARY);
  return writePicture(path, binary);
}

bool writeResults(const fs::path& path, const std::vector<FrameRecord>& records, std::string& error) {
  std::string text =
      "frame,scene_frame,pattern,confidence,position_x,position_y,position_z,"
      "rotation_x,rotation_y,rotation_z,rotation_w,centre_x,centre_y,"
      "corner0_x,corner0_y,corner1_x,corner1_y,corner2_x,corner2_y,corner3_x,corner3_y\n";
  char field[64];
  for (const FrameRecord& record : records) {
    // A frame without results adds no row, so frame numbers in the table may skip.
    for (const MarkerResult& r : record.results) {
      std::snprintf(field, sizeof field, "%d,%lld,%d,%.6f", record.index, stampValue(record.stamp), r.pattern,
                    r.confidence);
      text += field;
      const auto values = [&](const float* begin, const float* end) {
        for (const float* v = begin; v != end; ++v) {
          std::snprintf(field, sizeof field, ",%.6g", *v);
          text += field;
        }
      };
      // These four calls must follow the header's column order: 3 position, 4 rotation, 2 centre
      // and 8 corner values after the first four fields.
      values(std::begin(r.position), std::end(r.position));
      values(std::begin(r.rotation), std::end(r.rotation));
      values(std::begin(r.centre), std::end(r.centre));
      values(std::begin(r.corners), std::end(r.corners));
      text += "\n";
    }
  }
  return tools::writeFileSafely(path, text, error);
}

}  // namespace demo
