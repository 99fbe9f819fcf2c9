// tobrel-calibrate: calibrates a camera from views of a printed chessboard
// (a folder of pictures, a clip, or a camera streaming live) and writes an
// ARToolKit 2.x camera file fitted to the calibration, with OpenCV's
// calibration beside it; prints the board to calibrate with.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "markers/camera_param.h"
#include "tools/calibrate/board.h"
#include "tools/calibrate/calibration.h"
#include "tools/calibrate/view_sources.h"
#include "tools/camera_files/lens_fit.h"
#include "tools/cli/options.h"
#include "tools/cli/safe_file.h"
#include "tools/cli/tool_report.h"
#include "tools/printing/printable.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultViews = 25;
// A live camera is watched until it has shown this many times --views
// distinct views to choose from.
constexpr int kLiveChoice = 3;
constexpr int kMaxViews = 500;
// The calibration is written even when it misses one of these three marks; writeOutputs() then
// adds a warning.
constexpr int kFewViews = 10;
constexpr double kSmallCoverage = 0.6;
constexpr double kLargeRms = 1.0;  // pixels

void printUsage(std::FILE* out) {
  // fputs() takes the text as it is, so a single % stands for itself here, unlike in the printf
  // calls below. The numbers are written out rather than taken from the constants, so a changed
  // default or limit has to be changed here too.
  std::fputs(
      "Usage:\n"
      "  tobrel-calibrate pictures FOLDER OUTPUT.dat [options]\n"
      "      Calibrates from the pictures in FOLDER that show the whole board (all\n"
      "      of one size: the size most of them have; the others are named).\n"
      "  tobrel-calibrate clip VIDEO OUTPUT.dat [options]\n"
      "      Calibrates from the whole clip, keeping views that differ from one another.\n"
      "  tobrel-calibrate live OUTPUT.dat [--device N] [--mode N] [--seconds S] [options]\n"
      "      Calibrates from a camera as the demo opens it (device 0 and a 640 x 480\n"
      "      mode by default; TOBREL_VIRTUAL_CAMERAS adds virtual ones), keeping\n"
      "      differing views until it has three times --views of them, --seconds\n"
      "      (60) pass or the camera stops.\n"
      "  tobrel-calibrate board OUTPUT.png|OUTPUT.pdf [--board CxR] [--square MM] [--dpi D]\n"
      "      The chessboard to print: a PDF at true size, or a PNG whose stated\n"
      "      resolution (default 300 dpi) prints it at true size. Print at 100 %\n"
      "      (no \"fit to page\"), glue it flat, and measure a square.\n"
      "\n"
      "Options:\n"
      "  --board CxR     inner corners (or circles) along a row and a column\n"
      "                  (default 9x6; unequal)\n"
      "  --grid G        chessboard (default), circles or asymmetric-circles (OpenCV's\n"
      "                  circle grids: dark circles on white; asymmetric rows are\n"
      "                  shifted by half a step, e.g. --board 4x11)\n"
      "  --square MM     side of one square as printed, or the circles' spacing (for\n"
      "                  asymmetric circles the step between rows) (default 20)\n"
      "  --views N       most views used (default 25), chosen among all found so\n"
      "                  that they spread over the picture, the distances and tilts\n"
      "  --yaml FILE     where OpenCV's calibration goes (default OUTPUT with .yml)\n"
      "\n"
      "Writes OUTPUT.dat (ARToolKit 2.x: OpenCV's focal lengths and principal point,\n"
      "one distortion factor and centre fitted to OpenCV's lens model over the whole\n"
      "picture) and the OpenCV YAML; prints the RMS reprojection error and how far\n"
      "the 2.x lens model is from OpenCV's (a warning above 3 px).\n"
      "\n"
      "Good views: 15 to 25 sharp pictures at the resolution you will track at,\n"
      "the whole board in each; the board tilted (up to about 45 degrees) in\n"
      "different directions, near (filling most of the picture) and far (a\n"
      "quarter of its width), and together reaching every edge and corner of the\n"
      "picture (the distortion is largest there). Hold still or light well, so\n"
      "that the views are not blurred.\n",
      out);
}

// Shared by every command below: they return what refuse() and usageError() give them as their own
// result.
constexpr tools::ToolReport kReport{"tobrel-calibrate", printUsage};

// Fills `board` from --grid, --board and --square. On false, `error` names the option at fault and
// `board` may already be partly changed.
bool readBoard(const tools::Options& options, calibrate::Board& board, std::string& error) {
  calibrate::BoardKind kind = calibrate::BoardKind::kChessboard;
  if (options.has("grid")) {
    const auto parsed = calibrate::parseBoardKind(options.value("grid"));
    if (!parsed) {
      error = "--grid must be chessboard, circles or asymmetric-circles";
      return false;
    }
    kind = *parsed;
  }
  if (options.has("board")) {
    const auto parsed = calibrate::parseBoardSize(options.value("board"));
    if (!parsed) {
      error = "--board must be CxR inner corners, 2 to 50 each and unequal (e.g. 9x6)";
      return false;
    }
    // This replaces the whole board, kind and square size included, which is why both are stored
    // after it. With the kind set first, "--grid circles --board 7x5" would end up as a
    // chessboard.
    board = *parsed;
  }
  board.kind = kind;
  return tools::readDoubleOption(options, "square", 1.0, 1000.0, board.squareMm, error);
}

void reportVerdict(calibrate::ViewCollector::Verdict verdict, const std::string& label, bool everyFrame) {
  using Verdict = calibrate::ViewCollector::Verdict;
  switch (verdict) {
    case Verdict::kKept: std::printf("%s: board found\n", label.c_str()); break;
    case Verdict::kNoBoard:
      // For a folder, each picture without a board is worth naming; for a clip or a camera that
      // would print a line for frame after frame, so those stay silent.
      if (everyFrame) std::printf("%s: no whole board found\n", label.c_str());
      break;
    case Verdict::kAlikeToKept: break;
  }
}

std::string sizeText(cv::Size size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

// The pictures of a size most others do not have, by name.
void reportOtherSizes(const calibrate::ViewCollector& collector, const std::string& what) {
  const auto others = collector.otherSizes();
  if (others.empty()) return;
  // Keeps the line readable for a large folder: with 23 pictures of other sizes, 20 are named and
  // "and 3 more" follows.
  constexpr std::size_t kNamed = 20;
  std::printf("skipped %zu %s of another size than most (%s):", others.size(), what.c_str(),
              sizeText(collector.commonSize()).c_str());
  for (std::size_t i = 0; i < others.size() && i < kNamed; ++i) {
    std::printf("%s %s (%s)", i == 0 ? "" : ",", others[i].first.c_str(), sizeText(others[i].second).c_str());
  }
  if (others.size() > kNamed) std::printf(" and %zu more", others.size() - kNamed);
  std::printf("\n");
}

// Checks the calibration, fits the 2.x lens model, writes both files and then prints the summary.
// The check and the fit come before the first write, so a calibration that fails either of them
// touches neither file.
int writeOutputs(const calibrate::Calibration& calibration, const calibrate::Board& board, int views,
                 const fs::path& output, const fs::path& yaml) {
  tools::LensFit fit;
  std::string error;
  if (const std::string problem = tools::checkOpenCvCamera(calibration.camera); !problem.empty()) {
    return kReport.refuse("the calibration is not usable: " + problem);
  }
  if (!tools::fitArToolKitCamera(tools::openCvLens(calibration.camera), fit, error)) return kReport.refuse(error);
  if (!tools::writeFileSafely(yaml, calibrate::calibrationYaml(calibration, board, views), error)) {
    return kReport.refuse(error);
  }
  if (!tools::writeThroughTemporary(
          output,
          [&](const fs::path& temporary) { return markers::saveCameraParam(temporary.string(), fit.camera) == 0; },
          error)) {
    return kReport.refuse(error);
  }
  const cv::Matx33d& k = calibration.camera.matrix;
  std::printf("\ncalibrated from %d views of %d x %d pixels\n", views, calibration.camera.size.width,
              calibration.camera.size.height);
  std::printf("RMS reprojection error %.3f px (worst view %s, %.3f px)\n", calibration.rms,
              calibration.worstView.c_str(), calibration.worstViewRms);
  std::printf("fx %.3f, fy %.3f, principal point (%.3f, %.3f)\n", k(0, 0), k(1, 1), k(0, 2), k(1, 2));
  // OpenCV's order is k1, k2, p1, p2, k3; the last is held at zero by calibrateViews() and so is
  // not printed.
  std::printf("distortion k1 %.6g, k2 %.6g, p1 %.6g, p2 %.6g\n", calibration.camera.distortion[0],
              calibration.camera.distortion[1], calibration.camera.distortion[2], calibration.camera.distortion[3]);
  std::printf("%s\n", tools::describeFit(fit).c_str());
  std::printf("wrote %s and %s\n", output.string().c_str(), yaml.string().c_str());
  // From here on there are only warnings: both files are in place, the text goes to stderr and the
  // result stays 0.
  if (const std::string warning = tools::fitWarning(fit); !warning.empty()) {
    std::fprintf(stderr, "tobrel-calibrate: warning: %s\n", warning.c_str());
  }
  if (views < kFewViews) {
    std::fprintf(stderr, "tobrel-calibrate: warning: only %d views; 15 to 25 give a steadier calibration\n", views);
  }
  // Coverage is a share of 48 cells, so the mark lies between 28 cells (0.583, warned about) and
  // 29 (0.604).
  if (calibration.coverage < kSmallCoverage) {
    std::fprintf(stderr,
                 "tobrel-calibrate: warning: the board's corners reached only %.0f %% of the picture; show it "
                 "near the edges and corners too\n",
                 calibration.coverage * 100.0);
  }
  if (calibration.rms > kLargeRms) {
    std::fprintf(stderr,
                 "tobrel-calibrate: warning: the corners fit badly (RMS %.2f px): check that the board is flat, "
                 "its size right and the views sharp\n",
                 calibration.rms);
  }
  return 0;
}

// The common path of the three sources. Options are checked first, so that a typing error shows
// before any picture is read; then each picture goes through the collector, a spread of views is
// chosen, and these are calibrated and written.
int calibrateFrom(const tools::Options& options, const std::string& source) {
  const bool live = source == "live";
  // The command word itself is the first positional argument: "live OUTPUT.dat" makes two, "clip
  // VIDEO OUTPUT.dat" three.
  const std::size_t expected = live ? 2 : 3;
  if (options.positional().size() != expected) {
    return kReport.usageError(live ? "live takes OUTPUT.dat" : source + " takes its input and OUTPUT.dat");
  }
  calibrate::Board board;
  std::string error;
  if (!readBoard(options, board, error)) return kReport.usageError(error);
  int maxViews = kDefaultViews;
  calibrate::LiveCamera camera;
  // -1 lies outside the accepted range and so means that --mode was not given; LiveCamera then
  // keeps its own default.
  int mode = -1;
  // The lower limit for --views is the number calibrateViews() insists on, since a smaller choice
  // would be refused after all the reading. The camera's options are checked for every source,
  // though just readLive() makes use of them.
  if (!tools::readIntOption(options, "views", calibrate::kMinViews, kMaxViews, maxViews, error) ||
      !tools::readIntOption(options, "device", 0, 1000, camera.device, error) ||
      !tools::readIntOption(options, "mode", 0, 100000, mode, error) ||
      !tools::readDoubleOption(options, "seconds", 0.1, 3600.0, camera.seconds, error)) {
    return kReport.usageError(error);
  }
  if (mode >= 0) camera.mode = mode;
  const fs::path output = options.positional().back();
  // replace_extension() changes the path it is called on, hence the copy. "cam.dat" gives
  // "cam.yml".
  fs::path yaml = options.has("yaml") ? fs::path(options.value("yaml")) : fs::path(output).replace_extension(".yml");
  // This also catches an OUTPUT that itself ends in .yml, for which the default YAML path is the
  // same file and the second write would replace the first.
  if (yaml == output) return kReport.usageError("--yaml must differ from OUTPUT");

  // Every picture and every frame is read, so that the views can be chosen
  // from all of them; a live camera is watched until it has shown a few
  // times the views wanted (or the time is up, or it stops).
  const bool pictures = source == "pictures";
  // Pictures of a folder were picked by hand and are all kept when they show the board;
  // neighbouring frames of a clip or camera are nearly equal, so there the collector keeps
  // differing views only.
  calibrate::ViewCollector collector(board, !pictures);
  const int enoughLive = kLiveChoice * maxViews;
  // Readers call this for each picture; returning false asks them to stop. That happens for a live
  // camera alone, with the default of 25 views once 75 are kept.
  const auto sink = [&](const cv::Mat& grey, const std::string& label) {
    reportVerdict(collector.offer(grey, label), label, pictures);
    return !live || collector.keptInAll() < enoughLive;
  };
  bool read = false;
  // Handed to readLive() alone, so it stays empty for pictures and clips.
  std::string stopped;
  if (pictures) {
    read = calibrate::readPictureFolder(
        options.positional()[1], sink, [](const std::string& note) { std::printf("%s\n", note.c_str()); }, error);
  } else if (source == "clip") {
    read = calibrate::readClip(options.positional()[1], sink, error);
  } else {
    read = calibrate::readLive(
        camera, sink, [](const std::string& name) { std::printf("streaming %s\n", name.c_str()); }, stopped, error);
  }
  if (!read) return kReport.refuse(error);
  // A camera that stopped early is no failure by itself: what it showed goes on to the
  // calibration, which refuses if the views are too few.
  if (!stopped.empty()) std::printf("%s; calibrating from what it showed\n", stopped.c_str());
  const std::string what = pictures ? "pictures" : "frames";
  // This has to wait until reading is over, because the most common size can change with each
  // picture offered.
  reportOtherSizes(collector, what);
  // A reference into the collector, so nothing may be offered to it from here on.
  const std::vector<calibrate::View>& found = collector.views();
  // found() counts each picture of the common size in which the board was seen, also those too
  // like a kept view; the number of distinct views can therefore be much smaller.
  std::printf("found the board in %d of %d %s", collector.found(), collector.offered(), what.c_str());
  if (!pictures) std::printf(" (%zu distinct views)", found.size());
  std::printf("\n");
  // With no more than maxViews views this returns them all, and the note below is left out.
  const std::vector<calibrate::View> chosen = calibrate::spreadViews(found, board, collector.commonSize(), maxViews);
  if (chosen.size() < found.size()) {
    std::printf("using %zu of the %zu views, spread over the picture, the distances and the tilts (--views)\n",
                chosen.size(), found.size());
  }
  calibrate::Calibration calibration;
  if (!calibrate::calibrateViews(board, collector.commonSize(), chosen, calibration, error)) {
    // When not one picture of the common size showed the board, a wrong pattern or size on the
    // command line is a likely cause, so the message repeats what was searched for.
    if (collector.found() == 0) {
      error += std::string(" (") + calibrate::boardKindName(board.kind) + " " + std::to_string(board.columns) + "x" +
               std::to_string(board.rows) + ": are --grid and --board right?)";
    }
    return kReport.refuse(error);
  }
  return writeOutputs(calibration, board, static_cast<int>(chosen.size()), output, yaml);
}

// The command table in main() calls its functions with the options alone, so each source has a
// wrapper that adds its name.
int pictures(const tools::Options& options) { return calibrateFrom(options, "pictures"); }
int clip(const tools::Options& options) { return calibrateFrom(options, "clip"); }
int live(const tools::Options& options) { return calibrateFrom(options, "live"); }

int printBoard(const tools::Options& options) {
  if (options.positional().size() != 2) return kReport.usageError("board takes OUTPUT.png or OUTPUT.pdf");
  calibrate::Board board;
  std::string error;
  if (!readBoard(options, board, error)) return kReport.usageError(error);
  double dpi = tools::kDefaultPrintDpi;
  if (!tools::readDoubleOption(options, "dpi", 50.0, 2400.0, dpi, error)) return kReport.usageError(error);
  const fs::path output = options.positional()[1];
  std::string extension = output.extension().string();
  // Lets "BOARD.PDF" work too. The cast to unsigned char is needed because std::tolower() is
  // undefined for negative values, which a plain char can hold.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string bytes;
  if (extension == ".pdf") {
    bytes = calibrate::boardPdf(board);
  } else if (extension == ".png") {
    // A square has to be a whole number of pixels: 20 mm at 300 dpi is 236.2, rounded to 236.
    const int pixels = std::max(1, static_cast<int>(std::lround(board.squareMm / tools::kMmPerInch * dpi)));
    // The stated resolution comes from the rounded pixel count, not from --dpi: 236 pixels over
    // 0.020 m give 11800 per metre, where 300 dpi would be about 11811. The square so keeps its
    // true size in print.
    if (!tools::encodePrintablePng(calibrate::drawBoard(board, pixels), pixels / (board.squareMm / 1000.0), bytes)) {
      return kReport.refuse("cannot draw the board");
    }
  } else {
    return kReport.usageError("the board is written as .png or .pdf");
  }
  if (!tools::writeFileSafely(output, bytes, error)) return kReport.refuse(error);
  // Only the PDF has a caption, so its page is taller: the default board is 240 x 180 mm as a PNG
  // and 240 x 192 mm as a PDF.
  const cv::Size2d printed = calibrate::printedSize(board, extension == ".pdf");
  const std::string paper = tools::paperFor(printed.width, printed.height);
  if (board.kind == calibrate::BoardKind::kChessboard) {
    std::printf("wrote %s: chessboard of %d x %d squares (%dx%d inner corners), squares %.2f mm\n",
                output.string().c_str(), board.columns + 1, board.rows + 1, board.columns, board.rows, board.squareMm);
  } else {
    std::printf("wrote %s: %s grid of %dx%d circles, spacing %.2f mm\n", output.string().c_str(),
                calibrate::boardKindName(board.kind), board.columns, board.rows, board.squareMm);
  }
  std::printf("printed at 100 %% (no \"fit to page\") it is %.0f x %.0f mm and %s\n", printed.width, printed.height,
              paper.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The first list names the options read by the functions above; a new one has to be added here
  // as well as where it is read. "board" is both an option and a command.
  return tools::runToolCommand(argc, argv, kReport,
                               {"board", "grid", "square", "views", "yaml", "device", "mode", "seconds", "dpi"}, {},
                               {{"pictures", pictures}, {"clip", clip}, {"live", live}, {"board", printBoard}});
}
