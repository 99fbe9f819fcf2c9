#include "tools/demo/evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <opencv2/core.hpp>

#include "tools/cli/safe_file.h"
#include "tools/demo/annotate.h"
#include "tools/evaluation/pose_errors.h"
#include "tracking/host_pose.h"

namespace demo {
namespace {

// The result of `pattern` nearest to the true marker's centre that no other
// true marker has taken (several printed copies of one pattern each give a
// result); null when there is none.
const MarkerResult* nearestResult(const FrameRecord& record, const sim::TruthMarker& truth, std::vector<bool>& taken) {
  double centreX = 0.0;
  double centreY = 0.0;
  for (const auto& corner : truth.corners) {
    centreX += corner[0] / 4.0;
    centreY += corner[1] / 4.0;
  }
  const MarkerResult* best = nullptr;
  std::size_t bestIndex = 0;
  double bestDistance = INFINITY;
  for (std::size_t i = 0; i < record.results.size(); ++i) {
    const MarkerResult& result = record.results[i];
    if (result.pattern != truth.pattern || taken[i]) continue;
    const double distance = std::hypot(result.centre[0] - centreX, result.centre[1] - centreY);
    if (distance < bestDistance) {
      best = &result;
      bestIndex = i;
      bestDistance = distance;
    }
  }
  if (best) taken[bestIndex] = true;
  return best;
}

void compare(const MarkerResult& result, const sim::TruthMarker& truth, const markers::CameraParam& camera,
             Summary& summary) {
  double corners[4][2];
  for (int k = 0; k < 4; ++k) {
    // The exported corners carry no lens distortion; the truth is what the picture shows.
    const cv::Point2d p = toPicture(camera, result.corners[2 * k], result.corners[2 * k + 1]);
    corners[k][0] = p.x;
    corners[k][1] = p.y;
  }
  const tools::CornerMatch match = tools::matchCorners(corners, truth.corners);
  for (int k = 0; k < 4; ++k) {
    const double* d = corners[(k + match.shift) % 4];
    summary.cornerError.add(std::hypot(d[0] - truth.corners[k][0], d[1] - truth.corners[k][1]));
  }
  double transform[3][4];
  tobrel::tracking::transformFromHostPose(result.position, result.rotation, transform);
  const double distance =
      std::sqrt(truth.transform[0][3] * truth.transform[0][3] + truth.transform[1][3] * truth.transform[1][3] +
                truth.transform[2][3] * truth.transform[2][3]);
  const double positionError = tools::translationError(transform, truth.transform);
  summary.positionError.add(positionError);
  if (distance > 0.0) summary.positionPercent.add(100.0 * positionError / distance);
  summary.rotationError.add(tools::rotationErrorDegrees(transform, truth.transform));
}

void writeErrors(cv::FileStorage& out, const char* name, const ErrorStats& stats) {
  out << name << "{"
      << "mean" << stats.mean() << "worst" << stats.worst << "count" << stats.count << "}";
}

void writeTimes(cv::FileStorage& out, const char* name, const TimeStats& stats) {
  out << name << "{"
      << "mean" << stats.mean() << "worst" << stats.worst << "}";
}

}  // namespace

void SeriesStats::add(double value) {
  ++count;
  sum += value;
  worst = std::max(worst, value);
}

int Summary::visible() const {
  int total = 0;
  for (const PatternStats& p : patterns) total += p.visible;
  return total;
}

int Summary::foundVisible() const {
  int total = 0;
  for (const PatternStats& p : patterns) total += p.foundVisible;
  return total;
}

double Summary::detectionRate() const {
  const int expected = visible();
  return expected ? static_cast<double>(foundVisible()) / expected : 0.0;
}

Summary summarise(const RunDescription& run, const std::vector<std::string>& patternFiles,
                  const std::vector<FrameRecord>& records, const sim::SceneTruth* truth,
                  const markers::CameraParam& camera) {
  Summary summary;
  summary.run = run;
  summary.frames = static_cast<int>(records.size());
  for (const std::string& file : patternFiles) summary.patterns.push_back(PatternStats{file});
  const int patternCount = static_cast<int>(summary.patterns.size());

  for (const FrameRecord& record : records) {
    if (record.detected < 0) ++summary.failedDetections;
    summary.wait.add(record.times.wait);
    summary.detect.add(record.times.detect);
    summary.fill.add(record.times.fill);
    summary.results.add(record.times.results);
    std::vector<bool> seen(patternCount, false);
    for (const MarkerResult& result : record.results) {
      if (result.pattern >= 0 && result.pattern < patternCount) seen[result.pattern] = true;
    }
    for (int p = 0; p < patternCount; ++p) summary.patterns[p].framesFound += seen[p] ? 1 : 0;
    if (!truth || !record.stamp) continue;
    if (!record.sameFrame) {
      ++summary.framesChanged;
      continue;
    }
    const auto frame = truth->frames.find(*record.stamp);
    if (frame == truth->frames.end()) continue;
    ++summary.framesCompared;
    std::vector<bool> taken(record.results.size(), false);
    // Wholly visible markers pick their results first.
    std::vector<const sim::TruthMarker*> order;
    for (const sim::TruthMarker& marker : frame->second) {
      if (marker.visible) order.push_back(&marker);
    }
    for (const sim::TruthMarker& marker : frame->second) {
      if (!marker.visible) order.push_back(&marker);
    }
    for (const sim::TruthMarker* truthMarker : order) {
      const sim::TruthMarker& marker = *truthMarker;
      if (marker.pattern < 0 || marker.pattern >= patternCount) continue;
      PatternStats& stats = summary.patterns[marker.pattern];
      const MarkerResult* result = nearestResult(record, marker, taken);
      if (!marker.visible) {
        if (result) ++stats.foundHidden;
        continue;
      }
      ++stats.visible;
      if (!result) continue;
      ++stats.foundVisible;
      compare(*result, marker, camera, summary);
    }
  }
  return summary;
}

bool writeSummary(const std::string& folder, const Summary& summary, std::string& error) {
  const bool truth = summary.run.truthUsed;
  std::string json;
  try {
    cv::FileStorage out(".json", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_JSON);
    out << "device" << summary.run.device << "mode" << summary.run.mode << "path" << summary.run.path << "detection"
        << summary.run.detection << "tracking" << summary.run.tracking << "width" << summary.run.width << "height"
        << summary.run.height << "marker_width_mm" << summary.run.markerWidth;
    out << "frames" << summary.frames << "failed_detections" << summary.failedDetections << "seconds"
        << summary.run.seconds << "frames_per_second"
        << (summary.run.seconds > 0.0 ? summary.frames / summary.run.seconds : 0.0);
    out << "truth" << (truth ? 1 : 0);
    if (truth) {
      out << "frames_compared" << summary.framesCompared << "frames_changed_during_detection" << summary.framesChanged;
    }
    out << "patterns"
        << "[";
    for (const PatternStats& p : summary.patterns) {
      out << "{"
          << "file" << p.file << "frames_found" << p.framesFound;
      if (truth) {
        out << "visible" << p.visible << "found_visible" << p.foundVisible << "found_hidden" << p.foundHidden
            << "detection_rate" << (p.visible ? static_cast<double>(p.foundVisible) / p.visible : 0.0);
      }
      out << "}";
    }
    out << "]";
    // Without a truth there is nothing to compare with: no rates, no errors.
    if (truth) {
      out << "visible" << summary.visible() << "found_visible" << summary.foundVisible() << "detection_rate"
          << summary.detectionRate();
      writeErrors(out, "corner_error_px", summary.cornerError);
      writeErrors(out, "position_error_mm", summary.positionError);
      writeErrors(out, "position_error_percent", summary.positionPercent);
      writeErrors(out, "rotation_error_deg", summary.rotationError);
    }
    out << "stage_ms"
        << "{";
    writeTimes(out, "wait", summary.wait);
    writeTimes(out, "detect", summary.detect);
    writeTimes(out, "fill", summary.fill);
    writeTimes(out, "results", summary.results);
    out << "}";
    json = out.releaseAndGetString();
  } catch (const cv::Exception&) {
    error = "cannot format the summary";
    return false;
  }

  std::ostringstream text;
  const auto line = [&](const std::string& key, const auto& value) { text << key << " = " << value << "\n"; };
  line("device", summary.run.device);
  line("mode", summary.run.mode);
  line("path", summary.run.path);
  line("detection", summary.run.detection);
  line("tracking", summary.run.tracking);
  line("frames", summary.frames);
  line("failed_detections", summary.failedDetections);
  if (truth) {
    line("frames_compared", summary.framesCompared);
    line("frames_changed_during_detection", summary.framesChanged);
  }
  for (std::size_t i = 0; i < summary.patterns.size(); ++i) {
    const PatternStats& p = summary.patterns[i];
    const std::string key = "pattern" + std::to_string(i);
    line(key + ".file", p.file);
    line(key + ".frames_found", p.framesFound);
    if (truth) {
      line(key + ".visible", p.visible);
      line(key + ".found_visible", p.foundVisible);
      line(key + ".found_hidden", p.foundHidden);
    }
  }
  if (truth) {
    line("detection_rate", summary.detectionRate());
    line("corner_error_px.mean", summary.cornerError.mean());
    line("corner_error_px.worst", summary.cornerError.worst);
    line("position_error_mm.mean", summary.positionError.mean());
    line("position_error_mm.worst", summary.positionError.worst);
    line("position_error_percent.mean", summary.positionPercent.mean());
    line("position_error_percent.worst", summary.positionPercent.worst);
    line("rotation_error_deg.mean", summary.rotationError.mean());
    line("rotation_error_deg.worst", summary.rotationError.worst);
  }
  line("stage_ms.detect.mean", summary.detect.mean());
  line("stage_ms.fill.mean", summary.fill.mean());
  line("stage_ms.results.mean", summary.results.mean());
  line("stage_ms.wait.mean", summary.wait.mean());
  const std::filesystem::path out(folder);
  return tools::writeFileSafely(out / "summary.json", json, error) &&
         tools::writeFileSafely(out / "summary.txt", text.str(), error);
}

std::string formatSummary(const Summary& s) {
  std::ostringstream out;
  char line[1024];
  std::snprintf(line, sizeof line, "%d frames in %.1f s (%.1f per second), %s path, %s tracking, %dx%d, %s\n", s.frames,
                s.run.seconds, s.run.seconds > 0 ? s.frames / s.run.seconds : 0.0, s.run.path.c_str(),
                s.run.tracking.c_str(), s.run.width, s.run.height, s.run.device.c_str());
  out << line;
  for (std::size_t i = 0; i < s.patterns.size(); ++i) {
    const PatternStats& p = s.patterns[i];
    std::snprintf(line, sizeof line, "  pattern %zu %s: found in %d frames", i,
                  std::filesystem::path(p.file).filename().string().c_str(), p.framesFound);
    out << line;
    if (s.run.truthUsed) {
      std::snprintf(line, sizeof line, "; wholly visible %d times, found %d of them (%.1f%%)", p.visible,
                    p.foundVisible, p.visible ? 100.0 * p.foundVisible / p.visible : 0.0);
      out << line;
    }
    out << "\n";
  }
  if (s.run.truthUsed) {
    std::snprintf(line, sizeof line,
                  "against the scene's truth (%d frames compared, %d skipped as a new frame arrived mid-way):\n"
                  "  detection rate %.1f%%\n"
                  "  corner error   mean %.2f px, worst %.2f px\n"
                  "  position error mean %.2f mm (%.2f%% of the distance), worst %.2f mm (%.2f%%)\n"
                  "  rotation error mean %.2f deg, worst %.2f deg\n",
                  s.framesCompared, s.framesChanged, 100.0 * s.detectionRate(), s.cornerError.mean(),
                  s.cornerError.worst, s.positionError.mean(), s.positionPercent.mean(), s.positionError.worst,
                  s.positionPercent.worst, s.rotationError.mean(), s.rotationError.worst);
    out << line;
  }
  std::snprintf(line, sizeof line,
                "time per frame: detect %.2f ms (worst %.2f), fill %.2f ms, results %.3f ms, waiting %.1f ms\n",
                s.detect.mean(), s.detect.worst, s.fill.mean(), s.results.mean(), s.wait.mean());
  out << line;
  if (s.failedDetections) {
    std::snprintf(line, sizeof line, "%d detections failed (returned -1)\n", s.failedDetections);
    out << line;
  }
  return out.str();
}

}  // namespace demo
