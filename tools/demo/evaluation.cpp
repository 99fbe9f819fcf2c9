/*
 * Turns the records of a finished run into figures and writes them out. summarise walks the frame
 * records once, counts what was found and, where a record's stamp has a truth entry, pairs results
 * with true markers and passes them to compare, or passes the first board's result to
 * compareBoard. Those two feed the running error series inside Summary. Afterwards the Summary is
 * only read: writeSummary turns it into one tree of Field entries, which two recursive writers
 * print as JSON and as text, while formatSummary prints straight from the struct. Rates are worked
 * out from the counts when they are asked for, not stored.
 */
#include "tools/demo/evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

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
  // The mean of the four true corners stands for the marker's centre: x values 100, 200, 200 and
  // 100 give 150. The result's own centre is a region centroid, so under perspective the two
  // differ slightly even for a perfect detection; the distance serves to rank candidates, not as
  // an error.
  double centreX = 0.0;
  double centreY = 0.0;
  for (const auto& corner : truth.corners) {
    centreX += corner[0] / 4.0;
    centreY += corner[1] / 4.0;
  }
  const MarkerResult* best = nullptr;
  std::size_t bestIndex = 0;
  // Starting at infinity means there is no distance limit: a lone result of the right pattern is
  // accepted however far away it lies.
  double bestDistance = INFINITY;
  for (std::size_t i = 0; i < record.results.size(); ++i) {
    const MarkerResult& result = record.results[i];
    // `taken` runs parallel to record.results and must be at least as long. The caller keeps one
    // for the whole frame, so a result claimed by one true marker is passed over for the next.
    if (result.pattern != truth.pattern || taken[i]) continue;
    const double distance = std::hypot(result.centre[0] - centreX, result.centre[1] - centreY);
    // The strict comparison keeps the earlier result when two are equally near.
    if (distance < bestDistance) {
      best = &result;
      bestIndex = i;
      bestDistance = distance;
    }
  }
  // Claimed only after the whole search, so candidates that were merely nearest for a while stay
  // free for other markers.
  if (best) taken[bestIndex] = true;
  return best;
}

// Adds one matched pair to the summary: four values to the corner series, one each to the position
// and rotation series, and one to the percentage series if the true distance is not zero. It
// changes no counts of markers found; the caller does that.
void compare(const MarkerResult& result, const sim::TruthMarker& truth, const markers::CameraParam& camera,
             Summary& summary) {
  double corners[4][2];
  for (int k = 0; k < 4; ++k) {
    // The exported corners carry no lens distortion; the truth is what the picture shows.
    const cv::Point2d p = toPicture(camera, result.corners[2 * k], result.corners[2 * k + 1]);
    corners[k][0] = p.x;
    corners[k][1] = p.y;
  }
  // The detector's corner list may begin at another corner than the truth's, so the two are
  // aligned before distances are taken; otherwise a perfect detection could show errors as long as
  // the marker's side.
  const tools::CornerMatch match = tools::matchCorners(corners, truth.corners);
  for (int k = 0; k < 4; ++k) {
    // The shift is applied to the found corners and wraps round: with a shift of 3, true corner 0
    // is compared with found corner 3, and true corner 1 with found corner 0.
    const double* d = corners[(k + match.shift) % 4];
    summary.cornerError.add(std::hypot(d[0] - truth.corners[k][0], d[1] - truth.corners[k][1]));
  }
  double transform[3][4];
  // The result holds the pose in the host's form, a scaled position and a quaternion with a
  // changed sign. It is turned back into a 3x4 transform so that it can be compared with the truth
  // in the same axes and units.
  tobrel::tracking::transformFromHostPose(result.position, result.rotation, transform);
  // The true distance is the length of the translation column, from the camera to the marker's
  // origin.
  const double distance =
      std::sqrt(truth.transform[0][3] * truth.transform[0][3] + truth.transform[1][3] * truth.transform[1][3] +
                truth.transform[2][3] * truth.transform[2][3]);
  const double positionError = tools::translationError(transform, truth.transform);
  summary.positionError.add(positionError);
  // An error of 5 mm at 500 mm adds 1 percent. At distance zero the ratio has no meaning and is
  // left out, so this series can hold fewer values than positionError.
  if (distance > 0.0) summary.positionPercent.add(100.0 * positionError / distance);
  summary.rotationError.add(tools::rotationErrorDegrees(transform, truth.transform));
}

// The board-to-camera transform the truth gives: marker 0's line is entry 0's
// square, at pose * E_0 about its centre.
void truthBoardPose(const markers::BoardEntry& entry, const double square[3][4], double pose[3][4]) {
  // The given square pose is pose * E_0 * T(centre), where T moves by the entry's centre. Undoing
  // it from the right takes T(-centre) first and then the inverse of E_0, which leaves the board's
  // pose alone; swapping the two would give another transform.
  const double fromCentre[3][4] = {{1, 0, 0, -entry.centre[0]}, {0, 1, 0, -entry.centre[1]}, {0, 0, 1, 0}};
  double toMarker[3][4];
  markers::composeTransforms(fromCentre, entry.inverse, toMarker);
  markers::composeTransforms(square, toMarker, pose);
}

// Compares both poses by where they put the middle of the board, not by their translation columns.
// The board's origin may lie away from its middle, and a small rotation error would then weigh
// differently on the position figure. `first` must be the true line of layout entry 0, because
// truthBoardPose works back from that entry.
void compareBoard(const BoardResult& result, const sim::SceneBoard& board, const sim::TruthMarker& first,
                  BoardStats& stats) {
  double truth[3][4], found[3][4];
  truthBoardPose(board.layout.entries[0], first.transform, truth);
  tobrel::tracking::transformFromHostPose(result.position, result.rotation, found);
  double middle[3];
  sim::boardMiddle(board.layout, middle);
  double error2 = 0.0, distance2 = 0.0;
  for (int r = 0; r < 3; ++r) {
    // Each row gives one coordinate of the middle in camera space, rotation times middle plus
    // translation: `a` from the found pose, `b` from the true one.
    double a = found[r][3], b = truth[r][3];
    for (int c = 0; c < 3; ++c) {
      a += found[r][c] * middle[c];
      b += truth[r][c] * middle[c];
    }
    error2 += (a - b) * (a - b);
    distance2 += b * b;
  }
  // Counted even when the distance is zero and no percentage is added, so `compared` matches the
  // count of the rotation series.
  ++stats.compared;
  // The root is taken once, of the ratio of the squares: 9 over 90000 gives 0.01, which is 1
  // percent.
  if (distance2 > 0.0) stats.translationPercent.add(100.0 * std::sqrt(error2 / distance2));
  stats.rotationError.add(tools::rotationErrorDegrees(found, truth));
}

// One entry of the summary: a number or a text, a group of entries, or a
// list of groups. Both summary files are written from one tree of them.
struct Field {
  using Value = std::variant<std::monostate, std::string, int, double>;  // monostate: a group or a list
  // The two constructors keep the kinds apart: this one leaves `fields` empty, and the next leaves
  // `value` at monostate, which both writers take as the sign of a group or list.
  Field(std::string name, Value value) : name(std::move(name)), value(std::move(value)) {}
  Field(std::string name, std::vector<Field> fields, std::string itemName = {})
      : name(std::move(name)), fields(std::move(fields)), itemName(std::move(itemName)) {}

  std::string name;
  Value value;
  // A vector of the type still being defined is allowed since C++17, which lets the tree nest
  // without pointers.
  std::vector<Field> fields;  // a group's entries, or a list's groups
  // Being non-empty is what marks a list. An empty list therefore still comes out as [] in the
  // JSON and not as {}, while the text file gets no line for it.
  std::string itemName;       // a list's: its groups are itemName0, itemName1, ...
};

Field group(std::string name, std::vector<Field> fields) { return Field(std::move(name), std::move(fields)); }

// The mean is 0 for an empty series, so the count is written along with it to tell "no error" from
// "nothing measured".
Field errorField(std::string name, const ErrorStats& stats) {
  return group(std::move(name), {{"mean", stats.mean()}, {"worst", stats.worst}, {"count", stats.count}});
}

// No count here: summarise adds one time per frame to each stage, so it would repeat `frames`.
Field timeField(std::string name, const TimeStats& stats) {
  return group(std::move(name), {{"mean", stats.mean()}, {"worst", stats.worst}});
}

// The summary's entries in the order both files give them. Without a truth
// there is nothing to compare with: no rates, no errors. A board's truth
// holds the board's pose, compared with the first board, and says nothing
// of single markers: their rates and errors are left out rather than
// written as zeros.
std::vector<Field> summaryFields(const Summary& summary) {
  const RunDescription& run = summary.run;
  const bool truth = run.truthUsed;
  const bool markerTruth = truth && !run.truthIsBoard;
  std::vector<Field> fields = {
      {"device", run.device},     {"mode", run.mode},
      {"path", run.path},         {"detection", run.detection},
      {"tracking", run.tracking}, {"width", run.width},
      {"height", run.height},     {"marker_width_mm", run.markerWidth},
      {"frames", summary.frames}, {"failed_detections", summary.failedDetections},
      {"seconds", run.seconds},   {"frames_per_second", run.seconds > 0.0 ? summary.frames / run.seconds : 0.0},
      {"truth", truth ? 1 : 0}};
  if (truth) {
    fields.push_back({"frames_compared", summary.framesCompared});
    fields.push_back({"frames_changed_during_detection", summary.framesChanged});
  }
  // The empty vector is spelled out to choose the list constructor. The groups added below have an
  // empty name because both writers identify a list's groups by position.
  Field patterns("patterns", std::vector<Field>{}, "pattern");
  for (const PatternStats& p : summary.patterns) {
    Field pattern = group("", {{"file", p.file}, {"frames_found", p.framesFound}});
    if (markerTruth) {
      pattern.fields.push_back({"visible", p.visible});
      pattern.fields.push_back({"found_visible", p.foundVisible});
      pattern.fields.push_back({"found_hidden", p.foundHidden});
      // The cast prevents integer division: 6 found of 8 visible gives 0.75, not 0. A pattern that
      // was never wholly visible gets 0.
      pattern.fields.push_back({"detection_rate", p.visible ? static_cast<double>(p.foundVisible) / p.visible : 0.0});
    }
    patterns.fields.push_back(std::move(pattern));
  }
  fields.push_back(std::move(patterns));
  if (!summary.boards.empty()) {
    Field boards("boards", std::vector<Field>{}, "board");
    for (const BoardStats& b : summary.boards) {
      Field board = group("", {{"file", b.file}, {"frames_found", b.framesFound}});
      // The loop variable is a reference, so comparing addresses picks out the first element
      // itself, even if another board has the same file name.
      if (truth && run.truthIsBoard && &b == &summary.boards.front()) {
        board.fields.push_back({"frames_compared", b.compared});
        board.fields.push_back(errorField("position_error_percent", b.translationPercent));
        board.fields.push_back(errorField("rotation_error_deg", b.rotationError));
      }
      boards.fields.push_back(std::move(board));
    }
    fields.push_back(std::move(boards));
  }
  if (markerTruth) {
    fields.push_back({"visible", summary.visible()});
    fields.push_back({"found_visible", summary.foundVisible()});
    fields.push_back({"detection_rate", summary.detectionRate()});
    fields.push_back(errorField("corner_error_px", summary.cornerError));
    fields.push_back(errorField("position_error_mm", summary.positionError));
    fields.push_back(errorField("position_error_percent", summary.positionPercent));
    fields.push_back(errorField("rotation_error_deg", summary.rotationError));
  }
  fields.push_back(group("stage_ms", {timeField("wait", summary.wait), timeField("detect", summary.detect),
                                      timeField("fill", summary.fill), timeField("results", summary.results)}));
  return fields;
}

// The entries of a group (or of a list's group) as JSON members.
void writeJsonFields(cv::FileStorage& out, const std::vector<Field>& fields) {
  for (const Field& field : fields) {
    // FileStorage expects a name and then a value by turns inside a map, so each name must be
    // followed by exactly one value or one bracketed structure.
    out << field.name;
    if (const auto* text = std::get_if<std::string>(&field.value)) {
      out << *text;
    } else if (const auto* count = std::get_if<int>(&field.value)) {
      out << *count;
    } else if (const auto* number = std::get_if<double>(&field.value)) {
      out << *number;
    } else if (!field.itemName.empty()) {
      out << "[";
      for (const Field& item : field.fields) {
        out << "{";
        // Elements of a JSON list carry no names, so only the group's members are written and its
        // own name is dropped.
        writeJsonFields(out, item.fields);
        out << "}";
      }
      out << "]";
    } else {
      out << "{";
      writeJsonFields(out, field.fields);
      out << "}";
    }
  }
}

// The entries as `key = value` lines, a group's keys prefixed by its name.
void writeTextFields(std::ostream& out, const std::vector<Field>& fields, const std::string& prefix) {
  for (const Field& field : fields) {
    const std::string key = prefix + field.name;
    if (std::holds_alternative<std::monostate>(field.value)) {
      for (std::size_t i = 0; i < field.fields.size(); ++i) {
        const Field& item = field.fields[i];
        if (field.itemName.empty()) {
          // A group hands its members down one at a time with its key as prefix, so the mean
          // inside wait inside stage_ms becomes `stage_ms.wait.mean`.
          writeTextFields(out, {item}, key + ".");
        } else {
          // A list's groups use the item name and index after the outer prefix, not the list's own
          // name: the first pattern's file is `pattern0.file`, without `patterns`.
          writeTextFields(out, item.fields, prefix + field.itemName + std::to_string(i) + ".");
        }
      }
      continue;
    }
    out << key << " = ";
    std::visit(
        [&out](const auto& value) {
          // The lambda must compile for every alternative, and monostate has no stream output,
          // hence the compile-time test although groups and lists have already been dealt with.
          // Doubles get the stream's default six significant digits, so 1234.5678 is written as
          // 1234.57.
          if constexpr (!std::is_same_v<std::decay_t<decltype(value)>, std::monostate>) out << value;
        },
        field.value);
    out << "\n";
  }
}

}  // namespace

void SeriesStats::add(double value) {
  ++count;
  sum += value;
  // `worst` starts at 0, which is right only because the values added are not negative.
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

// Weighs patterns by how often they were visible: 90 of 100 and 1 of 10 give 91/110, about 0.83,
// not the 0.5 that averaging the two rates would give.
double Summary::detectionRate() const {
  const int expected = visible();
  return expected ? static_cast<double>(foundVisible()) / expected : 0.0;
}

Summary summarise(const RunDescription& run, const std::vector<std::string>& patternFiles,
                  const std::vector<RunBoard>& boards, const std::vector<FrameRecord>& records,
                  const sim::SceneTruth* truth, const markers::CameraParam& camera) {
  Summary summary;
  summary.run = run;
  summary.frames = static_cast<int>(records.size());
  // A pattern's id is its position in patternFiles, and the indexing below relies on this order.
  for (const std::string& file : patternFiles) summary.patterns.push_back(PatternStats{file});
  const int patternCount = static_cast<int>(summary.patterns.size());
  for (const RunBoard& board : boards) summary.boards.push_back(BoardStats{board.file});

  for (const FrameRecord& record : records) {
    if (record.detected < 0) ++summary.failedDetections;
    summary.wait.add(record.times.wait);
    summary.detect.add(record.times.detect);
    summary.fill.add(record.times.fill);
    summary.results.add(record.times.results);
    // Several copies of a pattern in one frame set the same flag, so framesFound counts frames and
    // not results.
    std::vector<bool> seen(patternCount, false);
    for (const MarkerResult& result : record.results) {
      if (result.pattern >= 0 && result.pattern < patternCount) seen[result.pattern] = true;
    }
    for (int p = 0; p < patternCount; ++p) summary.patterns[p].framesFound += seen[p] ? 1 : 0;
    // Boards are matched by position; a record with fewer or more entries than the loaded boards
    // is read only as far as both reach.
    for (std::size_t b = 0; b < record.boards.size() && b < summary.boards.size(); ++b) {
      summary.boards[b].framesFound += record.boards[b].used > 0 ? 1 : 0;
    }
    // This tests whether a stamp is present, not its value, so frame number 0 is compared like any
    // other.
    if (!truth || !record.stamp) continue;
    // When a new frame came in during the work, the stamp may belong to another picture than the
    // one detected, and comparing would count movement as error.
    if (!record.sameFrame) {
      ++summary.framesChanged;
      continue;
    }
    const auto frame = truth->frames.find(*record.stamp);
    // A stamp the truth does not list is skipped without being counted as compared or as changed.
    if (frame == truth->frames.end()) continue;
    ++summary.framesCompared;
    if (run.truthIsBoard) {
      // The picture shows the first board alone.
      if (!boards.empty() && !record.boards.empty() && record.boards[0].used > 0 && !frame->second.empty() &&
          boards[0].board != nullptr) {
        // The board's truth is read from the frame's first line, so that line must be marker 0's.
        // A frame in which the board was not found still counts in framesCompared, but not in the
        // board's own `compared`.
        compareBoard(record.boards[0], *boards[0].board, frame->second.front(), summary.boards[0]);
      }
      continue;
    }
    std::vector<bool> taken(record.results.size(), false);
    // Wholly visible markers pick their results first.
    std::vector<const sim::TruthMarker*> order;
    // Two passes keep the truth's order within each half. If a visible and a partly hidden copy of
    // a pattern share a single result, the visible one gets it, and the hidden one cannot turn it
    // into a miss.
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
        // A result for a marker that is not wholly visible is only counted; it affects neither the
        // detection rate nor the errors.
        if (result) ++stats.foundHidden;
        continue;
      }
      // Counted before the result is checked, so a miss lowers the rate. The error series hold
      // found markers only and must be read together with that rate.
      ++stats.visible;
      if (!result) continue;
      ++stats.foundVisible;
      compare(*result, marker, camera, summary);
    }
  }
  return summary;
}

bool writeSummary(const std::string& folder, const Summary& summary, std::string& error) {
  const std::vector<Field> fields = summaryFields(summary);
  std::string json;
  try {
    // With the MEMORY flag nothing goes to disk; the name only gives the format, and the text is
    // fetched when the storage is released.
    cv::FileStorage out(".json", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_JSON);
    writeJsonFields(out, fields);
    json = out.releaseAndGetString();
  } catch (const cv::Exception&) {
    error = "cannot format the summary";
    return false;
  }
  std::ostringstream text;
  writeTextFields(text, fields, "");
  const std::filesystem::path out(folder);
  // Both texts are complete before the first write, so a formatting failure leaves the folder
  // untouched. The text file is tried only after the JSON succeeded; if it then fails, the new
  // summary.json stays.
  return tools::writeFileSafely(out / "summary.json", json, error) &&
         tools::writeFileSafely(out / "summary.txt", text.str(), error);
}

std::string formatSummary(const Summary& s) {
  std::ostringstream out;
  // One buffer is reused for each piece and copied to the stream before the next. snprintf cuts a
  // longer piece at 1023 characters instead of running past the end.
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
    if (s.run.truthUsed && !s.run.truthIsBoard) {
      std::snprintf(line, sizeof line, "; wholly visible %d times, found %d of them (%.1f%%)", p.visible,
                    p.foundVisible, p.visible ? 100.0 * p.foundVisible / p.visible : 0.0);
      out << line;
    }
    // The line is ended here because the truth's part above is optional.
    out << "\n";
  }
  for (std::size_t i = 0; i < s.boards.size(); ++i) {
    const BoardStats& b = s.boards[i];
    std::snprintf(line, sizeof line, "  board %zu %s: found in %d frames", i,
                  std::filesystem::path(b.file).filename().string().c_str(), b.framesFound);
    out << line;
    // Only the first board has truth figures; the others would show zeros that look like perfect
    // results.
    if (s.run.truthUsed && s.run.truthIsBoard && i == 0) {
      std::snprintf(line, sizeof line,
                    "; against the truth (%d frames): position mean %.4f%% of the distance, worst %.4f%%; "
                    "rotation mean %.4f deg, worst %.4f deg",
                    b.compared, b.translationPercent.mean(), b.translationPercent.worst, b.rotationError.mean(),
                    b.rotationError.worst);
      out << line;
    }
    out << "\n";
  }
  if (s.run.truthUsed && !s.run.truthIsBoard) {
    // The rate is a fraction and is scaled to percent here, while the position percentages were
    // already scaled when they were added.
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
