// What the demo writes into its output folder besides the summary:
// annotated frames, the threshold picture and every result.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "markers/camera_param.h"
#include "sim/scene_truth.h"
#include "tools/demo/demo_settings.h"
#include "tools/demo/tracking_loop.h"

namespace demo {

// The half-turned threshold view of drawAdaptiveThresholdImage (width x
// height colours) as an upright grey picture.
cv::Mat uprightThresholdPicture(const std::vector<float>& colours, int width, int height);

// Writes frame-NNNN.png for each kept frame with a picture, annotated with
// its results and, when `truth` is given, the true outlines; returns how
// many were written.
int writeAnnotatedFrames(const std::filesystem::path& outDir, const TrackedFrames& run, const sim::SceneTruth* truth,
                         const markers::CameraParam& workCamera, double markerWidth,
                         const std::vector<std::string>& patternNames);

// Writes threshold.png: the adaptive threshold view turned upright, or on
// the fixed path the first kept frame cut at the threshold. False when
// there is nothing to show or it cannot be written.
bool writeThresholdPicture(const std::filesystem::path& path, const TrackedFrames& run, const DemoSettings& settings,
                           int width, int height);

// Every result as the host received it, one line per frame and pattern;
// false with `error` (one line) when it cannot be written.
bool writeResults(const std::filesystem::path& path, const std::vector<FrameRecord>& records, std::string& error);

}  // namespace demo
