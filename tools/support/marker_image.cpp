#include "tools/support/marker_image.h"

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

}  // namespace

cv::Mat drawMarker(const cv::Mat& cells, int side, int margin) {
  if (cells.rows != kPatternSide || cells.cols != kPatternSide ||
      (cells.type() != CV_8UC1 && cells.type() != CV_8UC3) || side < kMarkerCells ||
      side % kMarkerCells != 0 || margin < 0 || side > 1 << 14 || margin > 1 << 14) {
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

bool cellsFromPicture(const cv::Mat& picture, PictureKind kind, bool keepColour, cv::Mat& cells,
                      std::string& error) {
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
  cv::Rect inner(0, 0, grey.cols, grey.rows);
  if (kind == PictureKind::kMarker) {
    cv::Mat dark;
    cv::compare(grey, kDarkLevel, dark, cv::CMP_LT);
    const cv::Rect square = cv::boundingRect(dark);
    if (square.width < kMarkerCells || square.height < kMarkerCells) {
      error = "no black marker square found (the dark part is smaller than 32 x 32 pixels)";
      return false;
    }
    const double aspect = static_cast<double>(square.width) / square.height;
    if (aspect < 1.0 - kMaxAspectDeviation || aspect > 1.0 + kMaxAspectDeviation) {
      error = "the dark part of the picture is not square; crop the picture to the marker";
      return false;
    }
    inner = cv::Rect(square.x + (square.width + 2) / 4, square.y + (square.height + 2) / 4,
                     square.width - 2 * ((square.width + 2) / 4),
                     square.height - 2 * ((square.height + 2) / 4));
    const int squareArea = square.area();
    const int ringArea = squareArea - inner.area();
    const int darkInSquare = cv::countNonZero(dark(square));
    const int darkInInner = cv::countNonZero(dark(inner));
    if (ringArea <= 0 || darkInSquare - darkInInner < kMinDarkBorder * ringArea) {
      error = "the picture shows no black border a quarter of the side wide; "
              "for a picture of the pattern alone use --inner";
      return false;
    }
  }
  if (inner.width < kPatternSide || inner.height < kPatternSide) {
    error = "the pattern is smaller than 16 x 16 pixels";
    return false;
  }
  const bool colour = keepColour && eightBit.channels() >= 3;
  cv::Mat source = grey(inner);
  if (colour) {
    source = eightBit(inner);
    if (source.channels() == 4) cv::cvtColor(source, source, cv::COLOR_BGRA2BGR);
  }
  // Area averaging: each cell is the mean of the pixels it covers.
  cv::resize(source, cells, cv::Size(kPatternSide, kPatternSide), 0, 0, cv::INTER_AREA);
  return true;
}

}  // namespace tools
