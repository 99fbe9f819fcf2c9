/*
 * Loads what a run shows, then turns a frame number into an RGB picture and its truth lines.
 * Loading fills a SceneAssets that drawing reads without changing. A frame's time gives the marker
 * poses, the renderer paints them, and the projected corners come back in marker order for the
 * truth file. The noise seed depends on the frame number, so a picture does not depend on the
 * frame before it; what carries over between frames is the truth file, which a failed write
 * closes.
 */
#include "sim/scene_frame.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <utility>

#include <opencv2/core.hpp>

#include "markers/config.h"
#include "markers/pattern_file.h"
#include "sim/scene_assets.h"
#include "sim/scene_path.h"
#include "sim/scene_renderer.h"
#include "sim/scene_stamp.h"

namespace sim {
namespace {

// Spaces and tabs around a name are cut and blank items dropped, so "a, ,b" gives "a" and "b".
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) {
    const auto first = item.find_first_not_of(" \t");
    const auto last = item.find_last_not_of(" \t");
    if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
  }
  return items;
}

// Orientation 0 of a pattern file as 16 x 16 cells: grey when the three
// colour planes agree, else RGB (the file's planes are blue, green, red).
// Empty for an unreadable file, with the reason in `fault`.
cv::Mat readPatternCells(const std::string& path, markers::PatternFileFault& fault) {
  constexpr int kSide = markers::config::kPatternSide;
  std::array<markers::PatternGrid, markers::config::kOrientations> grids{};
  if (!markers::readPatternGrids(path, grids, &fault)) return {};
  // Grid element (row * 16 + column) * 3 + plane: the planes interleaved.
  const cv::Mat interleaved(kSide, kSide, CV_8UC3, grids[0].data());
  cv::Mat planes[3];
  // The split copies the cells into planes of their own, so the returned picture does not point
  // into the local grids.
  cv::split(interleaved, planes);
  if (cv::countNonZero(planes[0] != planes[1]) == 0 && cv::countNonZero(planes[0] != planes[2]) == 0) {
    return planes[0];
  }
  cv::Mat rgb;
  cv::merge(std::vector<cv::Mat>{planes[2], planes[1], planes[0]}, rgb);
  return rgb;
}

// Stricter than MarkerTruth::inside, which accepts corners up to the picture's edge. A corner
// behind the camera is reported as (0, 0), so inFront has to be tested before the positions mean
// anything.
bool wellInside(const MarkerTruth& truth, int width, int height) {
  if (!truth.inFront) return false;
  for (const auto& corner : truth.corners) {
    if (corner[0] < kTruthEdgeMargin || corner[1] < kTruthEdgeMargin || corner[0] > width - kTruthEdgeMargin ||
        corner[1] > height - kTruthEdgeMargin) {
      return false;
    }
  }
  return true;
}

// Bit b goes into block b from the left along the top edge, lowest bit first, black for 1 and
// white for 0.
void drawStamp(cv::Mat& rgb, std::uint64_t frame) {
  const std::uint32_t word = scene_stamp::encode(static_cast<std::uint32_t>(frame));
  for (int b = 0; b < scene_stamp::kBits; ++b) {
    const cv::Rect block(b * scene_stamp::kBlock, 0, scene_stamp::kBlock, scene_stamp::kBlock);
    // Stops at the first block that does not fit whole: a narrow picture carries just the low
    // bits, and an empty one is left alone.
    if ((block & cv::Rect(0, 0, rgb.cols, rgb.rows)) != block) break;
    rgb(block).setTo((word >> b) & 1u ? cv::Scalar::all(0) : cv::Scalar::all(255));
  }
}

// Returns at the first fault and may then leave the assets half filled, so they must not be drawn
// from after a failure. The patterns are read even when a board will replace the single markers.
SceneFailure readSceneAssets(const SceneSettings& settings, SceneAssets& assets) {
  const SceneFiles files = sceneFiles(findDataDir(settings.dataDir), settings.cameraFile, splitList(settings.patterns));
  if (const auto fault = markers::readCameraFile(files.cameraFile, assets.camera);
      fault != markers::CameraFileFault::kNone) {
    return {SceneFault::kCameraFileUnreadable, files.cameraFile,
            std::string(markers::describeCameraFileFault(fault)) +
                (settings.cameraFile.empty() ? " (set the data-dir property or TOBREL_DATA_DIR)" : "")};
  }
  assets.patterns.clear();
  for (const std::string& file : files.patternFiles) {
    markers::PatternFileFault fault = markers::PatternFileFault::kNone;
    cv::Mat cells = readPatternCells(file, fault);
    if (cells.empty()) return {SceneFault::kPatternFileUnreadable, file, markers::describePatternFileFault(fault)};
    assets.patterns.push_back(std::move(cells));
  }
  assets.board.reset();
  if (!settings.boardFile.empty()) {
    SceneBoard board;
    if (SceneFailure failure = loadSceneBoard(settings.boardFile, board); failure.failed()) return failure;
    assets.board = std::move(board);
  }
  return {};
}

cv::Mat drawSceneFrame(const SceneSettings& settings, const SceneAssets& assets, const markers::CameraParam& camera,
                       const FrameRequest& request, TruthFile* truthFile) {
  // Worked out from the number, not summed up, so frame 45 at 30 per second is at 1.5 s. The rate
  // must not be 0.
  const double t = static_cast<double>(request.frame) / request.rate;
  const int patternCount = static_cast<int>(assets.patterns.size());

  std::vector<SceneMarker> scene;
  if (assets.board) {
    // The board's middle follows the path of a single marker.
    double path[3][4], middle[3];
    markerTransform(0, 1, t, camera, path);
    boardMiddle(assets.board->layout, middle);
    // Puts the board's middle at the origin before the path applies, so that the board turns and
    // tilts about its middle.
    const double fromMiddle[3][4] = {{1, 0, 0, -middle[0]}, {0, 1, 0, -middle[1]}, {0, 0, 1, -middle[2]}};
    double pose[3][4];
    markers::composeTransforms(path, fromMiddle, pose);
    scene = boardMarkers(*assets.board, pose);
  } else {
    scene.resize(static_cast<std::size_t>(settings.markers));
    for (int i = 0; i < settings.markers; ++i) {
      // Patterns repeat when there are fewer of them than markers: 3 markers with 2 patterns show
      // 0, 1, 0. At least one pattern must be loaded.
      scene[i].pattern = assets.patterns[i % patternCount];
      scene[i].width = settings.markerWidth;
      markerTransform(i, settings.markers, t, camera, scene[i].transform);
    }
  }
  SceneOptions options;
  options.width = request.size.width;
  options.height = request.size.height;
  options.colour = true;
  // Red is the top byte: 0xdcd8d0 becomes 220, 216, 208.
  options.background =
      cv::Scalar((settings.background >> 16) & 0xff, (settings.background >> 8) & 0xff, settings.background & 0xff);
  options.supersample = settings.supersample;
  options.blurSigma = settings.blur;
  options.noiseSigma = settings.noise;
  options.gradient = settings.gradient;
  // The noise changes from frame to frame but repeats from run to run; the sum wraps at 32 bits.
  options.seed = settings.seed + static_cast<std::uint32_t>(request.frame);
  std::vector<MarkerTruth> truth;
  cv::Mat picture = renderScene(camera, scene, options, &truth);

  // Drawn after blur and noise, so that the blocks stay pure black and white.
  if (settings.stamp) drawStamp(picture, request.frame);
  if (truthFile && *truthFile) {
    std::vector<TruthMarker> lines(truth.size());
    for (int i = 0; i < static_cast<int>(truth.size()); ++i) {
      lines[i].marker = i;
      // A board's markers are its entries, each its own pattern.
      lines[i].pattern = assets.board ? i : i % patternCount;
      lines[i].visible = wellInside(truth[i], request.size.width, request.size.height);
      std::copy(&truth[i].corners[0][0], &truth[i].corners[0][0] + 8, &lines[i].corners[0][0]);
      std::copy(&truth[i].transform[0][0], &truth[i].transform[0][0] + 12, &lines[i].transform[0][0]);
    }
    if (!writeTruthFrame(truthFile->get(), request.frame, lines)) {
      // Emptied while the file is still open, then closed. Later frames skip the truth because the
      // handle then tests false.
      platform::emptyOutputFile(truthFile->get());
      truthFile->reset();
    }
  }
  return picture;
}

}  // namespace

SceneFailure loadSceneAssets(const SceneSettings& settings, SceneAssets& assets) {
  return withoutExceptions(SceneFault::kSceneUnloadable, {}, [&] { return readSceneAssets(settings, assets); });
}

SceneFailure renderSceneFrame(const SceneSettings& settings, const SceneAssets& assets,
                              const markers::CameraParam& camera, const FrameRequest& request, TruthFile* truth,
                              cv::Mat& picture) {
  std::string frame;  // the failure's subject, made first so that a later failure has it
  return withoutExceptions(SceneFault::kFrameUnrendered, frame, [&]() -> SceneFailure {
    frame = std::to_string(request.frame);
    picture = drawSceneFrame(settings, assets, camera, request, truth);
    // renderScene reports trouble with an empty picture instead of an exception, which is a
    // failure unless the size asked for was empty too.
    if (!picture.empty() || request.size.empty()) return {};
    return {SceneFault::kFrameUnrendered, frame, "the picture could not be made"};
  });
}

}  // namespace sim
