#include "sim/scene_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "markers/camera_param.h"
#include "markers/matrix_inverse.h"

namespace sim {

using markers::CameraParam;
using markers::idealToObserved;
using markers::invertMatrixInPlace;
using markers::observedToIdeal;

namespace {

// More samples per pixel add nothing visible and only cost time.
constexpr int kMaxSupersample = 16;
constexpr int kMaxRenderThreads = 8;
constexpr int kRowsPerBlock = 4;

using Colour = std::array<float, 3>;  // RGB

// A marker prepared for painting: the inverse of its plane-to-image
// homography and its pattern as RGB floats.
struct PreparedMarker {
  std::array<double, 9> imageToPlane{};
  double halfWidth = 0.0;
  cv::Mat3f pattern;  // empty: a white interior
  cv::Rect pixels;    // the pixels it may cover
};

// Points per side traced for the pixel bounds, and the margin around them:
// the lens model bends the sides between the traced points by far less.
constexpr int kOutlinePointsPerSide = 32;
constexpr int kOutlineMarginPixels = 2;

// Marker plane point (X, Y, 1) to homogeneous ideal image point:
// mat * [r0 r1 t] plus the matrix's fourth column.
std::array<double, 9> planeToImage(const CameraParam& camera, const double transform[3][4]) {
  std::array<double, 9> h{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int i = 0; i < 3; ++i) sum += camera.mat[r][i] * transform[i][c == 2 ? 3 : c];
      h[r * 3 + c] = sum;
    }
    h[r * 3 + 2] += camera.mat[r][3];
  }
  return h;
}

// The pattern as RGB floats; in grey scenes a colour pattern is reduced
// to grey first. Unsupported formats give an empty (white) pattern.
cv::Mat3f patternAsRgb(const cv::Mat& pattern, bool colourScene) {
  cv::Mat3f rgb;
  if (pattern.empty() || pattern.depth() != CV_8U) return rgb;
  cv::Mat grey;
  if (pattern.channels() == 1) {
    grey = pattern;
  } else if (pattern.channels() == 3 && !colourScene) {
    cv::cvtColor(pattern, grey, cv::COLOR_RGB2GRAY);
  } else if (pattern.channels() == 3) {
    pattern.convertTo(rgb, CV_32F);
    return rgb;
  } else {
    return rgb;
  }
  cv::Mat colour;
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2RGB);
  colour.convertTo(rgb, CV_32F);
  return rgb;
}

// Pixels the marker may cover in an image of the given size: its outline
// traced through projection and lens model, or the whole image when part
// of it lies behind the camera.
cv::Rect coveredPixels(const CameraParam& camera, const SceneMarker& marker, const cv::Size& size) {
  const cv::Rect image(0, 0, size.width, size.height);
  const double h = marker.width / 2.0;
  const double corners[5][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}, {-h, h}};
  double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
  for (int side = 0; side < 4; ++side) {
    for (int i = 0; i < kOutlinePointsPerSide; ++i) {
      const double f = static_cast<double>(i) / kOutlinePointsPerSide;
      const double x = corners[side][0] + (corners[side + 1][0] - corners[side][0]) * f;
      const double y = corners[side][1] + (corners[side + 1][1] - corners[side][1]) * f;
      double p[3], q[3];
      for (int r = 0; r < 3; ++r)
        p[r] = marker.transform[r][0] * x + marker.transform[r][1] * y + marker.transform[r][3];
      for (int r = 0; r < 3; ++r) {
        q[r] = camera.mat[r][0] * p[0] + camera.mat[r][1] * p[1] + camera.mat[r][2] * p[2] + camera.mat[r][3];
      }
      if (!(q[2] > 0.0)) return image;
      double ox = 0.0, oy = 0.0;
      idealToObserved(camera.dist, q[0] / q[2], q[1] / q[2], ox, oy);
      if (!std::isfinite(ox) || !std::isfinite(oy)) return image;
      minX = std::min(minX, ox);
      maxX = std::max(maxX, ox);
      minY = std::min(minY, oy);
      maxY = std::max(maxY, oy);
    }
  }
  // Clamp in double before converting, so that far-off markers stay in range.
  const auto clampTo = [](double v, int low, int high) {
    return static_cast<int>(std::clamp(v, static_cast<double>(low), static_cast<double>(high)));
  };
  const int x0 = clampTo(std::floor(minX) - kOutlineMarginPixels, 0, size.width);
  const int y0 = clampTo(std::floor(minY) - kOutlineMarginPixels, 0, size.height);
  const int x1 = clampTo(std::ceil(maxX) + kOutlineMarginPixels + 1, 0, size.width);
  const int y1 = clampTo(std::ceil(maxY) + kOutlineMarginPixels + 1, 0, size.height);
  return cv::Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)) & image;
}

std::optional<PreparedMarker> prepare(const CameraParam& camera, const SceneMarker& marker,
                                      const SceneOptions& options) {
  if (!(marker.width > 0.0) || !std::isfinite(marker.width)) return std::nullopt;
  PreparedMarker prepared;
  prepared.pixels = coveredPixels(camera, marker, cv::Size(options.width, options.height));
  if (prepared.pixels.empty()) return std::nullopt;
  prepared.imageToPlane = planeToImage(camera, marker.transform);
  if (!invertMatrixInPlace(prepared.imageToPlane, 3)) return std::nullopt;
  prepared.halfWidth = marker.width / 2.0;
  prepared.pattern = patternAsRgb(marker.pattern, options.colour);
  return prepared;
}

// The colour the marker shows at an ideal image point, if it covers it.
std::optional<Colour> markerColourAt(const PreparedMarker& marker, double ix, double iy) {
  const auto& m = marker.imageToPlane;
  const double w = m[6] * ix + m[7] * iy + m[8];
  // w <= 0: the ray meets the plane behind the camera (or never).
  if (!(w > 0.0)) return std::nullopt;
  const double x = (m[0] * ix + m[1] * iy + m[2]) / w;
  const double y = (m[3] * ix + m[4] * iy + m[5]) / w;
  const double half = marker.halfWidth;
  if (!(std::fabs(x) <= half && std::fabs(y) <= half)) return std::nullopt;
  const double inner = half / 2.0;
  if (std::fabs(x) >= inner || std::fabs(y) >= inner) return Colour{0.0f, 0.0f, 0.0f};
  if (marker.pattern.empty()) return Colour{255.0f, 255.0f, 255.0f};
  // Row 0 along the +y edge, column 0 at -x.
  const int rows = marker.pattern.rows, cols = marker.pattern.cols;
  const int row = std::clamp(static_cast<int>((inner - y) / (2.0 * inner) * rows), 0, rows - 1);
  const int col = std::clamp(static_cast<int>((x + inner) / (2.0 * inner) * cols), 0, cols - 1);
  const cv::Vec3f& v = marker.pattern(row, col);
  return Colour{v[0], v[1], v[2]};
}

// Supersampled rendering of the markers, RGB floats 0..255. Pixel (x, y)
// covers the observed positions x - 0.5 ... x + 0.5 (its centre at x, as
// the detector counts coordinates).
cv::Mat3f renderRgb(const CameraParam& camera, const std::vector<PreparedMarker>& markers,
                    const SceneOptions& options) {
  const auto channel = [&](int c) { return static_cast<float>(options.background[options.colour ? c : 0]); };
  const Colour background = {channel(0), channel(1), channel(2)};
  const int samples = std::clamp(options.supersample, 1, kMaxSupersample);
  const float weight = 1.0f / static_cast<float>(samples * samples);
  cv::Mat3f image(options.height, options.width);
  // Rows in blocks of kRowsPerBlock, dealt out to the workers in turn so
  // that a marker's rows are shared among them.
  const int workersWanted = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxRenderThreads);
  const auto renderRows = [&](int worker) {
    for (int py = 0; py < options.height; ++py) {
      if ((py / kRowsPerBlock) % workersWanted != worker) continue;
      cv::Vec3f* row = image.ptr<cv::Vec3f>(py);
      for (int px = 0; px < options.width; ++px) {
        const cv::Point pixel(px, py);
        if (std::none_of(markers.begin(), markers.end(),
                         [&](const PreparedMarker& m) { return m.pixels.contains(pixel); })) {
          row[px] = cv::Vec3f(background[0], background[1], background[2]);
          continue;
        }
        Colour sum = {0.0f, 0.0f, 0.0f};
        for (int sy = 0; sy < samples; ++sy) {
          const double oy = py - 0.5 + (sy + 0.5) / samples;
          for (int sx = 0; sx < samples; ++sx) {
            const double ox = px - 0.5 + (sx + 0.5) / samples;
            double ix = 0.0, iy = 0.0;
            observedToIdeal(camera.dist, ox, oy, ix, iy);
            Colour colour = background;
            // Later markers lie over earlier ones.
            for (auto marker = markers.rbegin(); marker != markers.rend(); ++marker) {
              if (const auto hit = markerColourAt(*marker, ix, iy)) {
                colour = *hit;
                break;
              }
            }
            for (int c = 0; c < 3; ++c) sum[c] += colour[c];
          }
        }
        row[px] = cv::Vec3f(sum[0] * weight, sum[1] * weight, sum[2] * weight);
      }
    }
  };
  // Threads of our own (each pixel is independent, so the image does not
  // depend on the split): joining them orders their writes before the
  // caller's reads in a way every race checker sees.
  {
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(workersWanted));
    for (int worker = 1; worker < workersWanted; ++worker) {
      try {
        workers.emplace_back(renderRows, worker);
      } catch (const std::system_error&) {
        renderRows(worker);  // no thread to spare: this share here
      }
    }
    renderRows(0);
  }
  return image;
}

void applyGradient(cv::Mat3f& image, double gradient) {
  const double falloff = std::clamp(gradient, 0.0, 1.0);
  if (falloff == 0.0 || image.cols < 2) return;
  for (int y = 0; y < image.rows; ++y) {
    cv::Vec3f* row = image.ptr<cv::Vec3f>(y);
    for (int x = 0; x < image.cols; ++x) {
      row[x] *= static_cast<float>(1.0 - falloff * x / (image.cols - 1));
    }
  }
}

MarkerTruth truthOf(const CameraParam& camera, const SceneMarker& marker, const SceneOptions& options) {
  MarkerTruth truth;
  std::copy(&marker.transform[0][0], &marker.transform[0][0] + 12, &truth.transform[0][0]);
  const double h = marker.width / 2.0;
  const double points[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
  truth.inFront = true;
  truth.inside = true;
  for (int k = 0; k < 4; ++k) {
    double p[3], q[3];
    for (int r = 0; r < 3; ++r) {
      p[r] = marker.transform[r][0] * points[k][0] + marker.transform[r][1] * points[k][1] + marker.transform[r][3];
    }
    for (int r = 0; r < 3; ++r) {
      q[r] = camera.mat[r][0] * p[0] + camera.mat[r][1] * p[1] + camera.mat[r][2] * p[2] + camera.mat[r][3];
    }
    if (!(q[2] > 0.0)) {
      truth.inFront = false;
      truth.inside = false;
      truth.corners[k][0] = truth.corners[k][1] = 0.0;
      continue;
    }
    idealToObserved(camera.dist, q[0] / q[2], q[1] / q[2], truth.corners[k][0], truth.corners[k][1]);
    const double x = truth.corners[k][0], y = truth.corners[k][1];
    if (!(x >= -0.5 && x <= options.width - 0.5 && y >= -0.5 && y <= options.height - 0.5)) truth.inside = false;
  }
  return truth;
}

cv::Mat paintScene(const CameraParam& camera, const std::vector<SceneMarker>& markers, const SceneOptions& options,
                   std::vector<MarkerTruth>* truth) {
  if (truth != nullptr) truth->clear();
  if (options.width <= 0 || options.height <= 0) return {};

  std::vector<PreparedMarker> prepared;
  prepared.reserve(markers.size());
  for (const SceneMarker& marker : markers) {
    if (auto p = prepare(camera, marker, options)) prepared.push_back(std::move(*p));
    if (truth != nullptr) truth->push_back(truthOf(camera, marker, options));
  }

  cv::Mat3f rgb = renderRgb(camera, prepared, options);
  applyGradient(rgb, options.gradient);
  if (options.blurSigma > 0.0) cv::GaussianBlur(rgb, rgb, cv::Size(0, 0), options.blurSigma);

  // A grey scene is painted with equal channels (grey background and
  // patterns), so any one channel is the grey image.
  cv::Mat image;
  if (options.colour) {
    image = rgb;
  } else {
    cv::extractChannel(rgb, image, 0);
  }
  if (options.noiseSigma > 0.0) {
    cv::Mat noise(image.size(), image.type());
    cv::RNG rng(options.seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, options.noiseSigma);
    image += noise;
  }
  cv::Mat bytes;
  image.convertTo(bytes, options.colour ? CV_8UC3 : CV_8UC1);  // rounds and saturates
  return bytes;
}

}  // namespace

cv::Mat renderScene(const CameraParam& camera, const std::vector<SceneMarker>& markers, const SceneOptions& options,
                    std::vector<MarkerTruth>* truth) noexcept {
  try {
    return paintScene(camera, markers, options, truth);
  } catch (const std::exception&) {
    if (truth != nullptr) truth->clear();
    return {};
  }
}

}  // namespace sim
