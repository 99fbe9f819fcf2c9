/*
 * Drives the demo's per-frame work and gathers what it yields into one TrackedFrames. For each
 * frame, trackFrames waits, detects, reads the results, and then reads the frame back from the
 * host side. The order matters: the results asked for are those of the detection just run, and the
 * stamps taken before and after it tell whether the stream moved on meanwhile. The stamp read back
 * is also what the next wait compares with, so a frame already recorded is not counted twice.
 */
#include "tools/demo/tracking_loop.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/environment.h"
#include "plugin/UnityTobrel.h"

namespace demo {
namespace {

constexpr double kNextFrameTimeout = 5.0;  // seconds without a new frame end the run
// Sizes the stack arrays in collectResults and is passed along as the limit for one pattern, so
// the two cannot drift apart.
constexpr int kMaxResultsPerPattern = 8;

// Frames picked for annotation, evenly spread over the run.
std::vector<int> annotatedIndices(const DemoSettings& settings) {
  std::vector<int> indices;
  // Takes the middle of each of annotatedFrames equal slices: 300 frames and 3 annotated give
  // 300/6 = 50, 900/6 = 150 and 1500/6 = 250. With none asked for, the loop body and its division
  // do not run. More annotated frames than frames give repeated indices, which do no harm because
  // the caller merely looks an index up.
  for (int i = 0; i < settings.annotatedFrames; ++i) {
    indices.push_back(
        static_cast<int>((2 * i + 1) * static_cast<long>(settings.frames) / (2 * settings.annotatedFrames)));
  }
  return indices;
}

// Waits for a frame not processed yet: by its stamp, or by the mode's rate.
// False when a stamped stream delivered none in time.
bool waitForNewFrame(const FrameReader& reader, bool stamped, const std::optional<std::uint32_t>& lastStamp,
                     double rate, Clock::time_point& lastFrameAt) {
  if (stamped) {
    if (!waitUntil(kNextFrameTimeout, [&] {
          const auto now = reader.stamp();
          // Before the first frame lastStamp is empty, so whatever stamp can be read counts as
          // new. A stamp that cannot be read keeps the poll going.
          return now && now != lastStamp;
        })) {
      return false;
    }
  } else {
    // At a rate of 30 this wakes about 33.3 ms after the previous frame was taken. If the work
    // took longer than that, the time has passed and the call returns at once.
    std::this_thread::sleep_until(
        lastFrameAt + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate)));
  }
  // Taken from the clock rather than advanced by one period, so a slow frame does not lead to a
  // burst of short waits to catch up.
  lastFrameAt = Clock::now();
  return true;
}

int detect(const DemoSettings& settings, const Detection& detection) {
  return detection.colour ? detectPatternsUsingAdaptiveThreshold(
                                detection.blockSize, static_cast<float>(settings.constant), settings.method, false)
                          : detectPatterns(settings.threshold);
}

// Every pattern's results and every board's into the record. Every printed copy of a pattern
// gives a result; the detector lists this frame's markers before those it
// carries over from earlier ones.
void collectResults(const DemoSettings& settings, int patternCount, int boardCount, FrameRecord& record) {
  for (int id = 0; id < patternCount; ++id) {
    double confidences[kMaxResultsPerPattern];
    float positions[3 * kMaxResultsPerPattern];
    float rotations[4 * kMaxResultsPerPattern];
    float centres[2 * kMaxResultsPerPattern];
    float corners[8 * kMaxResultsPerPattern];
    // The arrays are flat, with a fixed stride for each result: result 2 has its position at 6 to
    // 8, its rotation at 8 to 11 and its corners at 16 to 23. A count of zero or less adds nothing
    // to the record.
    const int count = getDetectionResultsByID(id, settings.minConfidence, kMaxResultsPerPattern,
                                              static_cast<float>(settings.markerWidth), 0, confidences, positions,
                                              rotations, centres, corners);
    for (int k = 0; k < count; ++k) {
      MarkerResult result;
      result.pattern = id;
      result.confidence = confidences[k];
      std::copy(positions + 3 * k, positions + 3 * k + 3, result.position);
      std::copy(rotations + 4 * k, rotations + 4 * k + 4, result.rotation);
      std::copy(centres + 2 * k, centres + 2 * k + 2, result.centre);
      std::copy(corners + 8 * k, corners + 8 * k + 8, result.corners);
      record.results.push_back(result);
    }
  }
  for (int board = 0; board < boardCount; ++board) {
    BoardResult result;
    int used[1];
    // A negative return is recorded as zero markers used. The board gets its entry all the same,
    // so the place in record.boards is the board's number.
    result.used = std::max(0, tobrelGetBoardResult(board, &result.error, result.position, result.rotation, used, 0));
    record.boards.push_back(result);
  }
}

// What the host reads of the frame after detecting: the colour array (and
// from it the stamp) on a colour stream, the stamp alone on a grey one; the
// picture when `keep`, and the threshold view at `thresholdFrame`.
cv::Mat readFrameAfterDetection(const FrameReader& reader, bool colour, bool stamped, bool keep, bool thresholdFrame,
                                long long stampBefore, FrameRecord& record, std::vector<float>& colours,
                                std::vector<float>& thresholdColours) {
  cv::Mat picture;
  if (colour) {
    const auto start = Clock::now();
    reader.fillColours(colours);
    record.times.fill = millisecondsSince(start);
    // The stamp is decoded from the very colours just copied, so it belongs to this picture even
    // if the stream has moved on. That needs the picture built on each stamped frame, kept or not.
    if (stamped) {
      picture = reader.pictureFromColours(colours);
      record.stamp = FrameReader::stampOfPicture(picture);
      // A stampBefore of -1 marks an unstamped stream and cannot count as a match.
      record.sameFrame = stampBefore >= 0 && stampValue(record.stamp) == stampBefore;
    }
    if (keep && picture.empty()) picture = reader.pictureFromColours(colours);
    if (thresholdFrame) {
      // Four floats for each pixel. On failure the buffer is emptied again, which is how the
      // caller learns that there is no view.
      thresholdColours.assign(static_cast<std::size_t>(reader.width()) * reader.height() * 4, 0.0f);
      if (!drawAdaptiveThresholdImage(thresholdColours.data())) thresholdColours.clear();
    }
  } else {
    if (keep) picture = reader.pictureFromPixels();
    record.stamp = stamped ? reader.stamp() : std::nullopt;
    record.sameFrame = stampBefore >= 0 && stampValue(record.stamp) == stampBefore;
  }
  return picture;
}

// One line per frame (--verbose), a live line on a terminal, else a line
// about once a second.
void reportProgress(const DemoSettings& settings, const FrameRecord& record, int totalFound, bool liveLine,
                    double rate) {
  const int index = record.index;
  if (settings.verbose) {
    std::printf("frame %d%s: %d square(s), %zu pattern(s) found, detect %.2f ms\n", index,
                record.stamp ? (" (scene " + std::to_string(*record.stamp) + ")").c_str() : "", record.detected,
                record.results.size(), record.times.detect);
  } else if (liveLine) {
    // The carriage return rewrites the same line, and the trailing blanks cover what a longer line
    // before it left. Without a newline the output has to be flushed by hand.
    std::printf("\rframe %d/%d  markers now %zu  found so far %d  detect %.2f ms   ", index + 1, settings.frames,
                record.results.size(), totalFound, record.times.detect);
    std::fflush(stdout);
  } else if ((index + 1) % static_cast<int>(rate) == 0 || index + 1 == settings.frames) {
    std::printf("frame %d/%d: %zu marker(s) found, %d so far\n", index + 1, settings.frames, record.results.size(),
                totalFound);
  }
}

}  // namespace

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TrackedFrames trackFrames(const DemoSettings& settings, const Detection& detection, const FrameReader& reader,
                          const FrameViewer& viewer) {
  TrackedFrames run;
  run.records.reserve(settings.frames);
  const std::vector<int> annotateAt = annotatedIndices(settings);
  // For 300 frames this is index 150. A run that ends before it leaves thresholdColours empty.
  const int thresholdAt = settings.frames / 2;
  std::vector<float> colours;
  // Decided once for the whole run: a stream that shows no stamp here is paced by its rate from
  // then on.
  const bool stamped = reader.stamp().has_value();
  const bool liveLine = platform::standardOutputIsTerminal() && !settings.verbose;
  std::optional<std::uint32_t> lastStamp;
  auto lastFrameAt = Clock::now();
  const auto loopStart = Clock::now();

  for (int index = 0; index < settings.frames; ++index) {
    FrameRecord record;
    record.index = index;
    auto start = Clock::now();
    if (!waitForNewFrame(reader, stamped, lastStamp, detection.rate, lastFrameAt)) {
      std::fprintf(stderr, "tobrel-demo: no new frame for 5 seconds; stopping after %d frames\n", index);
      // The frames tracked so far are still returned, so records may hold fewer than
      // settings.frames.
      break;
    }
    record.times.wait = millisecondsSince(start);
    const long long stampBefore = stamped ? stampValue(reader.stamp()) : -1;

    start = Clock::now();
    record.detected = detect(settings, detection);
    record.times.detect = millisecondsSince(start);

    start = Clock::now();
    collectResults(settings, detection.patternCount, detection.boardCount, record);
    record.times.results = millisecondsSince(start);

    const bool keep = std::find(annotateAt.begin(), annotateAt.end(), index) != annotateAt.end();
    cv::Mat picture = readFrameAfterDetection(reader, detection.colour, stamped, keep || viewer, index == thresholdAt,
                                              stampBefore, record, colours, run.thresholdColours);
    // This is the stamp seen after detection. If a newer frame came in meanwhile, the next wait
    // looks for one that differs from that newer frame.
    if (record.stamp) lastStamp = record.stamp;
    run.totalFound += static_cast<int>(record.results.size());
    // The record is copied because it is moved into run.records below. Copying the cv::Mat shares
    // its pixels.
    if (keep) run.kept.emplace_back(record, picture);
    reportProgress(settings, record, run.totalFound, liveLine, detection.rate);
    // The viewer must run before the record is moved away. The frame on which it ends the run is
    // still stored.
    const bool goOn = !viewer || viewer(record, picture);
    run.records.push_back(std::move(record));
    if (!goOn) break;
  }
  if (liveLine) std::printf("\n");
  run.seconds = millisecondsSince(loopStart) / 1000.0;
  return run;
}

}  // namespace demo
