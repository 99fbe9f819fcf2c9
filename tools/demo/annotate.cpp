/*
 * Draws one frame's tracking results on a BGR copy of the RGB input, which stays unchanged.
 * Corners pass through toPicture, while the axes start from the host's pose, turned into a 3x4
 * transform, and go through projectMarkerPoint, which ends in toPicture too. Labels, true outlines
 * and the caption follow, later drawing covering earlier.
 */
#include "tools/demo/annotate.h"

#include <algorithm>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "tools/evaluation/pose_errors.h"
#include "tracking/host_pose.h"

namespace demo {
namespace {

// BGR colours.
const cv::Scalar kOutline(80, 220, 60);
const cv::Scalar kFirstCorner(0, 200, 255);
const cv::Scalar kTruth(255, 60, 255);  // magenta: stands out on the green outline
// In BGR order these make X red, Y green and Z blue.
const cv::Scalar kAxisX(40, 40, 230);
const cv::Scalar kAxisY(40, 200, 40);
const cv::Scalar kAxisZ(230, 120, 30);
const cv::Scalar kLabel(255, 255, 255);
const cv::Scalar kLabelShadow(0, 0, 0);

// The dark, thicker copy goes first, one pixel right and down, so the white text stays readable on
// bright areas.
void label(cv::Mat& picture, const std::string& text, cv::Point at, double scale) {
  cv::putText(picture, text, at + cv::Point(1, 1), cv::FONT_HERSHEY_SIMPLEX, scale, kLabelShadow, 2, cv::LINE_AA);
  cv::putText(picture, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, kLabel, 1, cv::LINE_AA);
}

}  // namespace

cv::Point2d toPicture(const markers::CameraParam& camera, double x, double y) {
  double ox = x;
  double oy = y;
  markers::idealToObserved(camera.dist, x, y, ox, oy);
  return {ox, oy};
}

bool projectMarkerPoint(const markers::CameraParam& camera, const double transform[3][4], double x, double y, double z,
                        cv::Point2d& out) {
  double p[3];
  for (int r = 0; r < 3; ++r) {
    p[r] = transform[r][0] * x + transform[r][1] * y + transform[r][2] * z + transform[r][3];
  }
  const auto& m = camera.mat;
  const double h = m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2] + m[2][3];
  // Refuses points level with the camera as well, which also avoids dividing by zero; `out` is
  // left untouched.
  if (h <= 0.0) return false;
  // With a first row of 600 0 320 0 and h = 500, the point (10, 0, 500) gives (6000 + 160000) /
  // 500 = 332.
  const double ix = (m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2] + m[0][3]) / h;
  const double iy = (m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2] + m[1][3]) / h;
  out = toPicture(camera, ix, iy);
  return true;
}

cv::Mat annotateFrame(const cv::Mat& rgb, const FrameRecord& record, const std::vector<sim::TruthMarker>* truth,
                      const markers::CameraParam& camera, double markerWidth,
                      const std::vector<std::string>& patternNames) {
  cv::Mat picture;
  cv::cvtColor(rgb, picture, cv::COLOR_RGB2BGR);
  // A 1920-pixel-wide picture gets 1.5 and a 640-pixel one 0.5; below 512 the floor of 0.4 holds.
  const double scale = std::max(0.4, picture.cols / 1280.0);
  constexpr int kShift = 4;  // sub-pixel bits for drawing
  // The 16 is 2 to the power kShift and must change with it: x = 100.3 becomes 1605, drawn at
  // 100.3125.
  const auto fixed = [](cv::Point2d p) { return cv::Point(cvRound(p.x * 16), cvRound(p.y * 16)); };

  for (const MarkerResult& result : record.results) {
    std::vector<cv::Point> outline;
    for (int k = 0; k < 4; ++k) {
      outline.push_back(fixed(toPicture(camera, result.corners[2 * k], result.corners[2 * k + 1])));
    }
    cv::polylines(picture, outline, true, kOutline, 2, cv::LINE_AA, kShift);
    // The radius is in the same fixed-point units, so this is 4 pixels; the thickness is in plain
    // pixels.
    cv::circle(picture, outline[0], 4 * 16, kFirstCorner, 2, cv::LINE_AA, kShift);

    double transform[3][4];
    tobrel::tracking::transformFromHostPose(result.position, result.rotation, transform);
    const double half = markerWidth / 2.0;
    cv::Point2d origin;
    cv::Point2d tip;
    if (projectMarkerPoint(camera, transform, 0, 0, 0, origin)) {
      const std::pair<cv::Scalar, std::array<double, 3>> axes[] = {
          {kAxisX, {half, 0, 0}}, {kAxisY, {0, half, 0}}, {kAxisZ, {0, 0, half}}};
      for (const auto& [colour, end] : axes) {
        // Tips are tested one by one, so an axis ending behind the camera is dropped without
        // losing the others.
        if (projectMarkerPoint(camera, transform, end[0], end[1], end[2], tip)) {
          cv::line(picture, fixed(origin), fixed(tip), colour, 2, cv::LINE_AA, kShift);
        }
      }
    }
    // An index outside the name list, negative ones included, is labelled "?".
    const std::string name = result.pattern >= 0 && result.pattern < static_cast<int>(patternNames.size())
                                 ? patternNames[result.pattern]
                                 : "?";
    char text[96];
    std::snprintf(text, sizeof text, "id %d %s  %.2f", result.pattern, name.c_str(), result.confidence);
    // The centre is the region's centroid, already in picture pixels.
    const cv::Point2d centre(result.centre[0], result.centre[1]);
    int top = picture.rows;
    for (const cv::Point& p : outline) top = std::min(top, p.y / 16);
    // Centred over the marker, kept inside the picture.
    int baseline = 0;
    const int textWidth = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 2, &baseline).width;
    // std::clamp needs low <= high, which the inner max ensures for text wider than the picture.
    // In a 640-pixel picture with 200-pixel text, a centre at 620 gives 520, held to 438.
    const int left = std::clamp(cvRound(centre.x) - textWidth / 2, 2, std::max(2, picture.cols - textWidth - 2));
    label(picture, text, cv::Point(left, std::max(14, top - 8)), scale);
  }
  // The true outline last and thin, so that it shows on top of the found one.
  if (truth) {
    for (const sim::TruthMarker& marker : *truth) {
      std::vector<cv::Point> outline;
      // True corners are already picture pixels, so they skip toPicture.
      for (const auto& corner : marker.corners) outline.push_back(fixed({corner[0], corner[1]}));
      cv::polylines(picture, outline, true, kTruth, 1, cv::LINE_8, kShift);
    }
  }
  char caption[128];
  // The temporary string lives until the call ends, so its c_str() stays valid.
  std::snprintf(caption, sizeof caption, "frame %d%s  markers %zu", record.index,
                record.stamp ? (" (scene " + std::to_string(*record.stamp) + ")").c_str() : "", record.results.size());
  label(picture, caption, cv::Point(8, picture.rows - 10), scale);
  return picture;
}

}  // namespace demo
