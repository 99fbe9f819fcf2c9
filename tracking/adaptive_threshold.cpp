#include "tracking/adaptive_threshold.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "tracking/work_stripes.h"

namespace tobrel::tracking {
namespace {

constexpr int kMaxRadius = kExactBlockLimit / 2;

// The loops over a row work in blocks of a fixed length, which the
// compiler's cheapest vectorising cost model (the one of -O2) takes.
constexpr int kBlock = 64;

void addRow(std::uint16_t* __restrict sums, const std::uint8_t* __restrict row, int width) {
  int x = 0;
  for (; x + kBlock <= width; x += kBlock) {
    std::uint16_t* __restrict s = sums + x;
    const std::uint8_t* __restrict r = row + x;
    for (int k = 0; k < kBlock; ++k) s[k] = static_cast<std::uint16_t>(s[k] + r[k]);
  }
  for (; x < width; ++x) sums[x] = static_cast<std::uint16_t>(sums[x] + row[x]);
}

// sums += entering - leaving; the column sums stay within 16 bits, so the
// wrapping arithmetic of the intermediate values is harmless.
void slideRows(std::uint16_t* __restrict sums, const std::uint8_t* __restrict entering,
               const std::uint8_t* __restrict leaving, int width) {
  int x = 0;
  for (; x + kBlock <= width; x += kBlock) {
    std::uint16_t* __restrict s = sums + x;
    const std::uint8_t* __restrict in = entering + x;
    const std::uint8_t* __restrict out = leaving + x;
    for (int k = 0; k < kBlock; ++k) s[k] = static_cast<std::uint16_t>(s[k] + in[k] - out[k]);
  }
  for (; x < width; ++x) sums[x] = static_cast<std::uint16_t>(sums[x] + entering[x] - leaving[x]);
}

// OpenCV's integer constant: it rounds the constant up for the plain type
// and down for the inverted one.
int integerOffset(double constant, bool inverted) { return inverted ? cvFloor(constant) : cvCeil(constant); }

// A pixel of grey value g is "below" when its mean is below g + offset;
// the plain type sets below pixels (255) and clears the others, the
// inverted type the reverse.
struct Decision {
  std::uint8_t below;
  std::uint8_t notBelow;
};

Decision decisionOf(bool inverted) { return inverted ? Decision{0, 255} : Decision{255, 0}; }

// What the exact path needs of the block and the constant.
struct ExactBlock {
  int radius;    // blockSize / 2
  int area;      // blockSize squared
  int halfArea;  // (area - 1) / 2: the sum's rounding to the nearest mean
  int offset;    // OpenCV's integer constant
};

// One row of the exact path. `columns` holds the row's column sums (block
// rows each) with replicated sums before and after: radius + 1 before,
// radius after. Pixel x's block sum is that of the block one to its left
// plus the column entering minus the column leaving; the sums run eight
// pixels at a time as prefix sums of those differences, and a pixel is
// below when sum + halfArea < (g + offset) * area. That test runs in
// single precision, where both sides are exact: they are integers below
// 2^24 (the larger, about 13.6 million at block 163, is formed as an exact
// product plus an exact addend).
void decideRowExact(const std::uint16_t* __restrict columns, const ExactBlock& block, int width,
                    const std::uint8_t* __restrict grey, std::uint8_t* __restrict out, Decision decision) {
  const int radius = block.radius;
  const std::uint16_t* __restrict entering = columns + radius;
  const std::uint16_t* __restrict leaving = columns - radius - 1;
  std::int32_t sum = 0;  // of the block left of pixel 0
  for (int i = -radius - 1; i < radius; ++i) sum += columns[i];
  // below <=> sum < g * area + bias.
  const std::int32_t bias = block.offset * block.area - block.halfArea;

  int x = 0;
  const cv::v_float32x4 area = cv::v_setall_f32(static_cast<float>(block.area));
  const cv::v_float32x4 biasLanes = cv::v_setall_f32(static_cast<float>(bias));
  const cv::v_int16x8 below = cv::v_setall_s16(decision.below);
  const cv::v_int16x8 notBelow = cv::v_setall_s16(decision.notBelow);
  cv::v_int32x4 carry = cv::v_setall_s32(sum);
  for (; x + 8 <= width; x += 8) {
    cv::v_uint32x4 in0, in1, out0, out1;
    cv::v_expand(cv::v_load(entering + x), in0, in1);
    cv::v_expand(cv::v_load(leaving + x), out0, out1);
    cv::v_int32x4 step0 = cv::v_reinterpret_as_s32(in0) - cv::v_reinterpret_as_s32(out0);
    cv::v_int32x4 step1 = cv::v_reinterpret_as_s32(in1) - cv::v_reinterpret_as_s32(out1);
    step0 += cv::v_rotate_left<1>(step0);
    step1 += cv::v_rotate_left<1>(step1);
    step0 += cv::v_rotate_left<2>(step0);
    step1 += cv::v_rotate_left<2>(step1);
    const cv::v_int32x4 sums0 = step0 + carry;
    const cv::v_int32x4 sums1 = step1 + cv::v_broadcast_element<3>(sums0);
    carry = cv::v_broadcast_element<3>(sums1);

    // Eight grey bytes widened twice (OpenCV's four-byte load reads them
    // as an int, which need not be aligned).
    cv::v_uint32x4 grey0, grey1;
    cv::v_expand(cv::v_load_expand(grey + x), grey0, grey1);
    const cv::v_float32x4 limit0 = cv::v_cvt_f32(cv::v_reinterpret_as_s32(grey0)) * area + biasLanes;
    const cv::v_float32x4 limit1 = cv::v_cvt_f32(cv::v_reinterpret_as_s32(grey1)) * area + biasLanes;
    const cv::v_int16x8 isBelow = cv::v_pack(cv::v_reinterpret_as_s32(cv::v_cvt_f32(sums0) < limit0),
                                             cv::v_reinterpret_as_s32(cv::v_cvt_f32(sums1) < limit1));
    cv::v_pack_u_store(out + x, cv::v_select(isBelow, below, notBelow));
  }
  sum = cv::v_extract_n<0>(carry);
  for (; x < width; ++x) {
    sum += entering[x] - leaving[x];
    out[x] = sum < grey[x] * block.area + bias ? decision.below : decision.notBelow;
  }
}

// The decision on a mean image (the filters' paths).
void decideOnMean(const cv::Mat& grey, const cv::Mat& mean, cv::Mat& threshold, int offset, Decision decision) {
  for (int y = 0; y < grey.rows; ++y) {
    const std::uint8_t* __restrict g = grey.ptr<std::uint8_t>(y);
    const std::uint8_t* __restrict m = mean.ptr<std::uint8_t>(y);
    std::uint8_t* __restrict out = threshold.ptr<std::uint8_t>(y);
    for (int x = 0; x < grey.cols; ++x) {
      out[x] = m[x] < g[x] + offset ? decision.below : decision.notBelow;
    }
  }
}

}  // namespace

// Scratch for as many stripes as stripesFor() may ask for; each pixel's
// result is the same for any stripe count.
AdaptiveThreshold::AdaptiveThreshold(int width, int height)
    : width_(width), height_(height), stripes_(maxStripesFor(height)) {
  for (Stripe& stripe : stripes_) {
    stripe.columns.assign(static_cast<std::size_t>(width) + 2 * kMaxRadius + 1, 0);
  }
  mean_.create(height, width, CV_8UC1);
  greyFloat_.create(height, width, CV_32FC1);
}

bool AdaptiveThreshold::apply(const cv::Mat& grey, cv::Mat& threshold, const AdaptiveSettings& settings) {
  const cv::Size size(width_, height_);
  if (stripes_.empty() || grey.type() != CV_8UC1 || grey.size() != size || threshold.type() != CV_8UC1 ||
      threshold.size() != size) {
    return false;
  }
  const int block = settings.blockSize;
  if (block < 3 || block % 2 == 0 || block > kMaxBlockSize) return false;
  if (settings.method != cv::ADAPTIVE_THRESH_MEAN_C && settings.method != cv::ADAPTIVE_THRESH_GAUSSIAN_C) {
    return false;
  }
  if (std::isnan(settings.constant)) return false;
  // OpenCV rounds the constant to an int without a range check; beyond
  // +-256 it decides no pixel differently (grey and mean lie in 0..255),
  // so clamping keeps every result and the conversion in range.
  const double constant = std::clamp(settings.constant, -kConstantLimit, kConstantLimit);
  const int offset = integerOffset(constant, settings.inverted);

  if (settings.method == cv::ADAPTIVE_THRESH_MEAN_C && block <= kExactBlockLimit) {
    thresholdExact(grey, threshold, block, offset, settings.inverted);
    return true;
  }
  try {
    thresholdByMean(grey, threshold, settings, offset);
  } catch (const cv::Exception&) {
    return false;
  }
  return true;
}

void AdaptiveThreshold::thresholdExact(const cv::Mat& grey, cv::Mat& threshold, int blockSize, int offset,
                                       bool inverted) {
  const int radius = blockSize / 2;
  const int area = blockSize * blockSize;
  const ExactBlock block{radius, area, (area - 1) / 2, offset};
  const Decision decision = decisionOf(inverted);

  const int width = width_;
  const int height = height_;
  const auto row = [&](int y) { return grey.ptr<std::uint8_t>(std::clamp(y, 0, height - 1)); };

  forEachStripe(height, stripesFor(width, height), [&](int index, const cv::Range& rows) {
    const int y0 = rows.start;
    const int y1 = rows.end;
    Stripe& stripe = stripes_[index];
    std::uint16_t* columns = stripe.columns.data() + kMaxRadius + 1;
    std::fill(columns, columns + width, std::uint16_t{0});
    for (int j = y0 - radius; j <= y0 + radius; ++j) addRow(columns, row(j), width);

    for (int y = y0; y < y1; ++y) {
      if (y > y0) slideRows(columns, row(y + radius), row(y - radius - 1), width);
      // The border replicates the first and the last column.
      std::fill(columns - radius - 1, columns, columns[0]);
      std::fill(columns + width, columns + width + radius, columns[width - 1]);

      decideRowExact(columns, block, width, grey.ptr<std::uint8_t>(y), threshold.ptr<std::uint8_t>(y), decision);
    }
  });
}

void AdaptiveThreshold::thresholdByMean(const cv::Mat& grey, cv::Mat& threshold, const AdaptiveSettings& settings,
                                        int offset) {
  const cv::Size block(settings.blockSize, settings.blockSize);
  constexpr int kBorder = cv::BORDER_REPLICATE | cv::BORDER_ISOLATED;
  // As OpenCV's adaptiveThreshold forms its means.
  if (settings.method == cv::ADAPTIVE_THRESH_MEAN_C) {
    cv::boxFilter(grey, mean_, CV_8U, block, cv::Point(-1, -1), true, kBorder);
  } else {
    grey.convertTo(greyFloat_, CV_32F);
    cv::GaussianBlur(greyFloat_, greyFloat_, block, 0, 0, kBorder);
    greyFloat_.convertTo(mean_, CV_8U);
  }
  decideOnMean(grey, mean_, threshold, offset, decisionOf(settings.inverted));
}

}  // namespace tobrel::tracking
