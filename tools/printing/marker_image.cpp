#include "tools/printing/marker_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tools {
namespace {

constexpr int kPatternSide = 16;
// A pixel is dark below this grey level when the black square is looked for.
constexpr int kDarkLevel = 128;
// Share of the border ring that must be dark for a picture to show a marker.
constexpr double kMinDarkBorder = 0.9;
// The black square may be this much wider than high (or higher than wide).
constexpr double kMaxAspectDeviation = 0.05;

cv::Mat toGrey(const cv::Mat& picture) {
  cv::Mat grey;
  switch (picture.channels()) {
    case 1: grey = picture; break;
    case 3: cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY); break;
    case 4: cv::cvtColor(picture, grey, cv::COLOR_BGRA2GRAY); break;
    default: return {};
  }
  return grey;
}

cv::Mat toEightBit(const cv::Mat& picture) {
  if (picture.depth() == CV_8U) return picture;
  cv::Mat converted;
  const double scale = picture.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
  picture.convertTo(converted, CV_8U, scale);
  return converted;
}

// Smallest share of the picture the outline of a photographed marker covers.
constexpr double kMinOutlineShare = 0.01;
// Side of the square a photographed marker is straightened to: whole cells.
constexpr int kStraightenedSide = kMarkerCells * 16;
// Share of the straightened border ring that must be dark; lower than for a
// straight picture, as straightening blurs the border's edges.
constexpr double kMinDarkStraightenedBorder = 0.85;
// Share of a photographed marker's inner half that must be light.
constexpr double kMinLightInside = 0.05;

// The corners of every dark four-cornered outline, outer or nested (a
// marker's white surround may lie on a dark ground), each from the top left
// clockwise (the picture's top is the marker's top). Outlines clear of the
// picture's edge come first, largest first: a dark ground reaching the edge
// would otherwise pass for a marker with the real one as its pattern.
std::vector<std::array<cv::Point2f, 4>> findMarkerOutlines(const cv::Mat& grey) {
  cv::Mat dark;
  cv::threshold(grey, dark, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(dark, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  struct Candidate {
    bool touchesEdge;
    double area;
    std::array<cv::Point2f, 4> corners;
  };
  std::vector<Candidate> found;
  for (const auto& contour : contours) {
    std::vector<cv::Point> outline;
    cv::approxPolyDP(contour, outline, 0.02 * cv::arcLength(contour, true), true);
    if (outline.size() != 4 || !cv::isContourConvex(outline)) continue;
    const double area = std::abs(cv::contourArea(outline));
    if (area <= kMinOutlineShare * static_cast<double>(grey.total())) continue;
    // Top left has the smallest x + y, bottom right the largest; top right
    // the smallest y - x, bottom left the largest.
    const auto pick = [&](auto key) {
      return *std::min_element(outline.begin(), outline.end(),
                               [&](const cv::Point& a, const cv::Point& b) { return key(a) < key(b); });
    };
    const cv::Rect box = cv::boundingRect(contour);
    const bool touchesEdge = box.x <= 1 || box.y <= 1 || box.br().x >= grey.cols - 1 || box.br().y >= grey.rows - 1;
    found.push_back({touchesEdge, area,
                     std::array<cv::Point2f, 4>{cv::Point2f(pick([](cv::Point p) { return p.x + p.y; })),
                                                cv::Point2f(pick([](cv::Point p) { return p.y - p.x; })),
                                                cv::Point2f(pick([](cv::Point p) { return -(p.x + p.y); })),
                                                cv::Point2f(pick([](cv::Point p) { return p.x - p.y; }))}});
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.touchesEdge != b.touchesEdge ? !a.touchesEdge : a.area > b.area;
  });
  std::vector<std::array<cv::Point2f, 4>> outlines;
  for (const Candidate& candidate : found) outlines.push_back(candidate.corners);
  return outlines;
}

// The marker inside `corners` straightened to a square of whole cells, with
// its border checked; empty when the outline holds no marker.
cv::Mat straightenOutline(const cv::Mat& grey, const cv::Mat& source, const std::array<cv::Point2f, 4>& corners) {
  const float side = static_cast<float>(kStraightenedSide);
  const cv::Point2f square[4] = {{0, 0}, {side, 0}, {side, side}, {0, side}};
  const cv::Mat warp = cv::getPerspectiveTransform(corners.data(), square);
  cv::Mat straightGrey;
  cv::warpPerspective(grey, straightGrey, warp, cv::Size(kStraightenedSide, kStraightenedSide), cv::INTER_LINEAR,
                      cv::BORDER_REPLICATE);
  cv::Mat dark;
  cv::threshold(straightGrey, dark, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  const cv::Rect inner(kStraightenedSide / 4, kStraightenedSide / 4, kStraightenedSide / 2, kStraightenedSide / 2);
  const int ring = kStraightenedSide * kStraightenedSide - inner.area();
  if (cv::countNonZero(dark) - cv::countNonZero(dark(inner)) < kMinDarkStraightenedBorder * ring) return {};
  // A pattern has light parts; a dark patch with nothing inside is no marker.
  if (cv::countNonZero(dark(inner)) > (1.0 - kMinLightInside) * inner.area()) return {};
  cv::Mat straight;
  cv::warpPerspective(source, straight, warp, cv::Size(kStraightenedSide, kStraightenedSide), cv::INTER_LINEAR,
                      cv::BORDER_REPLICATE);
  return straight(inner).clone();
}

// The largest outline of a photograph that holds a marker, straightened;
// empty when the picture shows none.
cv::Mat straightenMarker(const cv::Mat& grey, const cv::Mat& source) {
  for (const auto& corners : findMarkerOutlines(grey)) {
    cv::Mat straightened = straightenOutline(grey, source, corners);
    if (!straightened.empty()) return straightened;
  }
  return {};
}

}  // namespace

cv::Mat drawMarker(const cv::Mat& cells, int side, int margin) {
  if (cells.rows != kPatternSide || cells.cols != kPatternSide ||
      (cells.type() != CV_8UC1 && cells.type() != CV_8UC3) || side < kMarkerCells || side % kMarkerCells != 0 ||
      margin < 0 || side > 1 << 14 || margin > 1 << 14) {
    return {};
  }
  const int cell = side / kMarkerCells;
  const int total = side + 2 * margin;
  cv::Mat marker(total, total, cells.type(), cv::Scalar::all(255));
  marker(cv::Rect(margin, margin, side, side)).setTo(cv::Scalar::all(0));
  cv::Mat inner;
  // Nearest-neighbour scaling by a whole factor keeps every cell a block of
  // one value, which is what makes the picture read back exactly.
  cv::resize(cells, inner, cv::Size(kPatternSide * cell, kPatternSide * cell), 0, 0, cv::INTER_NEAREST);
  const int offset = margin + side / 4;
  inner.copyTo(marker(cv::Rect(offset, offset, inner.cols, inner.rows)));
  return marker;
}

bool cellsFromPicture(const cv::Mat& picture, PictureKind kind, bool keepColour, cv::Mat& cells, std::string& error) {
  if (picture.empty()) {
    error = "the picture is empty";
    return false;
  }
  const cv::Mat eightBit = toEightBit(picture);
  const cv::Mat grey = toGrey(eightBit);
  if (grey.empty()) {
    error = "pictures of " + std::to_string(picture.channels()) + " channels are not supported";
    return false;
  }
  const bool colour = keepColour && eightBit.channels() >= 3;
  cv::Mat colourSource = eightBit;
  if (colour && colourSource.channels() == 4) cv::cvtColor(colourSource, colourSource, cv::COLOR_BGRA2BGR);
  cv::Rect inner(0, 0, grey.cols, grey.rows);
  if (kind == PictureKind::kMarker) {
    cv::Mat dark;
    cv::compare(grey, kDarkLevel, dark, cv::CMP_LT);
    const cv::Rect square = cv::boundingRect(dark);
    if (square.width < kMarkerCells || square.height < kMarkerCells) {
      error = "no black marker square found (the dark part is smaller than 32 x 32 pixels)";
      return false;
    }
    inner = cv::Rect(square.x + (square.width + 2) / 4, square.y + (square.height + 2) / 4,
                     square.width - 2 * ((square.width + 2) / 4), square.height - 2 * ((square.height + 2) / 4));
    const double aspect = static_cast<double>(square.width) / square.height;
    const int ringArea = square.area() - inner.area();
    const int darkRing = cv::countNonZero(dark(square)) - cv::countNonZero(dark(inner));
    const bool upright = aspect >= 1.0 - kMaxAspectDeviation && aspect <= 1.0 + kMaxAspectDeviation;
    if (!upright || ringArea <= 0 || darkRing < kMinDarkBorder * ringArea) {
      // Not a straight, cropped marker: perhaps a photograph of one.
      const cv::Mat straightened = straightenMarker(grey, colour ? colourSource : grey);
      if (straightened.empty()) {
        error = upright ? "the picture shows no black border a quarter of the side wide; "
                          "for a picture of the pattern alone use --inner"
                        : "no marker found: the dark part is not square and no four-cornered black "
                          "border shows; crop the picture to the marker";
        return false;
      }
      cv::resize(straightened, cells, cv::Size(kPatternSide, kPatternSide), 0, 0, cv::INTER_AREA);
      return true;
    }
  }
  if (inner.width < kPatternSide || inner.height < kPatternSide) {
    error = "the pattern is smaller than 16 x 16 pixels";
    return false;
  }
  const cv::Mat source = colour ? colourSource(inner) : grey(inner);
  // Area averaging: each cell is the mean of the pixels it covers.
  cv::resize(source, cells, cv::Size(kPatternSide, kPatternSide), 0, 0, cv::INTER_AREA);
  return true;
}

}  // namespace tools
