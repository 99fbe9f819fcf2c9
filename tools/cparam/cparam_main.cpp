// tobrel-cparam: writes a camera parameter file (ARToolKit's binary format)
// from a pinhole model, an OpenCV calibration or an ARToolKit 5 camera file,
// and shows what a file holds.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "markers/camera_param.h"
#include "tools/camera_files/artoolkit5_camera.h"
#include "tools/camera_files/camera_file.h"
#include "tools/camera_files/lens_fit.h"
#include "tools/camera_files/opencv_calibration.h"
#include "tools/cli/input_path.h"
#include "tools/cli/options.h"
#include "tools/cli/safe_file.h"
#include "tools/cli/tool_report.h"

namespace {

namespace fs = std::filesystem;

// kReport calls this for usage errors (to stderr) and for --help (to stdout). Defaults and limits
// quoted in the text are computed elsewhere, such as the default centre in writeFromModel, and
// have to be changed together with it.
void printUsage(std::FILE* out) {
  std::fputs(
      "Usage:\n"
      "  tobrel-cparam write OUTPUT --size WxH --focal FX[,FY] [--centre CX,CY]\n"
      "                [--distortion FACTOR]\n"
      "      A camera file for a pinhole camera: image size and focal lengths in pixels,\n"
      "      principal point (default: the picture's middle, ((W-1)/2, (H-1)/2)) and\n"
      "      the radial distortion factor as stored in the file (default 0, none;\n"
      "      positive: barrel distortion; 20 moves a corner of a 640x480 picture\n"
      "      about 13 pixels towards the centre).\n"
      "  tobrel-cparam from-opencv CALIBRATION OUTPUT [--size WxH] [--distortion FACTOR]\n"
      "      A camera file from an OpenCV calibration (cv::FileStorage YAML, XML or\n"
      "      JSON with camera_matrix or Camera_Matrix, distortion_coefficients or\n"
      "      Distortion_Coefficients, image_width and image_height or image_Width and\n"
      "      image_Height; --size when the file names no size). The focal lengths and\n"
      "      principal point are kept; the one distortion factor of the 2.x format and\n"
      "      its centre are fitted to OpenCV's whole lens model over the picture, and\n"
      "      the fit's mean and worst difference are printed (a warning above 3 px).\n"
      "      --distortion: use this factor instead, centred on the principal point.\n"
      "  tobrel-cparam from-artoolkit5 CAMERA OUTPUT [--distortion FACTOR]\n"
      "      The same for an ARToolKit 5, artoolkitX or AR.js camera file (136, 144,\n"
      "      152 or 176 bytes; distortion versions 1, 2 and 4 are converted).\n"
      "  tobrel-cparam show FILE [--exact]\n"
      "      Prints what a camera file holds (--exact: every value to 17 digits);\n"
      "      also tells an ARToolKit 5 file from a 2.x one.\n",
      out);
}

constexpr tools::ToolReport kReport{"tobrel-cparam", printUsage};
// Upper limit for each side of from-opencv's --size, in pixels. The usage error in writeFromOpenCv
// spells the number out and must follow a change here.
constexpr int kMaxSide = 16384;

// Common last step of the three writing commands: checks the record, writes it through a temporary
// file and prints what was stored. Returns the tool's exit code, 0 only when the file is in place.
int save(const markers::CameraParam& camera, const std::string& output) {
  // The doubt is asked for only when there is no fault, so `problem` holds whichever was found
  // first. Either one stops the write, whereas show merely warns about a doubt.
  if (std::string problem = tools::cameraRecordFault(camera);
      !problem.empty() || !(problem = tools::cameraRecordDoubt(camera)).empty()) {
    return kReport.refuse(problem);
  }
  std::string error;
  // saveCameraParam signals success with 0, while the callback must return true for it, hence the
  // comparison.
  if (!tools::writeThroughTemporary(
          output, [&](const fs::path& temporary) { return markers::saveCameraParam(temporary.string(), camera) == 0; },
          error)) {
    return kReport.refuse(error);
  }
  std::printf("wrote %s: %d x %d, fx %.3f, fy %.3f, centre (%.3f, %.3f), distortion factor %g\n", output.c_str(),
              camera.xsize, camera.ysize, camera.mat[0][0], camera.mat[1][1], camera.mat[0][2], camera.mat[1][2],
              camera.dist[2]);
  return 0;
}

// Three outcomes: option absent gives nullopt with `bad` false, a readable number gives its value,
// and an unreadable one gives nullopt with `bad` true. Callers must test `bad` before they take
// nullopt to mean that no factor was given.
std::optional<double> givenFactor(const tools::Options& options, bool& bad) {
  bad = false;
  if (!options.has("distortion")) return std::nullopt;
  const auto given = tools::parseDouble(options.value("distortion"));
  bad = !given;
  return given;
}

// Compares the first three columns exactly, without a tolerance, because it looks for an untouched
// copy of the matrix. The fourth column is ignored, so a difference there still counts as the
// same. Both arguments must have at least three rows.
bool sameLeftBlock(const double (*a)[4], const double (*b)[4]) {
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      if (a[row][col] != b[row][col]) return false;
    }
  }
  return true;
}

// The 2.x camera for a calibrated lens: fitted, or with the given factor;
// the fit's differences printed, with a warning when they are large.
int saveForLens(const tools::LensModel& lens, const std::optional<double>& factor, const std::string& output,
                const double (*fullMatrix)[4] = nullptr) {
  tools::LensFit fit;
  std::string error;
  // A given factor is only measured against the lens; without one the fit chooses it. Both calls
  // fill `fit`, so the steps below are the same for either.
  const bool ok =
      factor ? tools::measureArToolKitCamera(lens, *factor, fit, error) : tools::fitArToolKitCamera(lens, fit, error);
  if (!ok) return kReport.refuse(error);
  // The file's own matrix, when the fit kept it, with every entry it holds.
  if (fullMatrix != nullptr && sameLeftBlock(fit.camera.mat, fullMatrix)) {
    // The size is taken from the destination array, since `fullMatrix` is a pointer and its sizeof
    // would be that of an address. With the left block equal, the copy can change only the fourth
    // column.
    std::memcpy(fit.camera.mat, fullMatrix, sizeof fit.camera.mat);
  }
  // Printed before saving, so the differences are shown even when save then refuses the camera.
  std::printf("%s\n", tools::describeFit(fit).c_str());
  const int result = save(fit.camera, output);
  // The warning is held back until the file has been written, and it leaves the exit code at 0.
  if (result == 0) {
    if (const std::string warning = tools::fitWarning(fit); !warning.empty()) {
      std::fprintf(stderr, "tobrel-cparam: warning: %s\n", warning.c_str());
    }
  }
  return result;
}

int writeFromModel(const tools::Options& options) {
  // The command name is itself the first positional argument, so two means `write` and OUTPUT, and
  // OUTPUT is at index 1.
  if (options.positional().size() != 2) return kReport.usageError("write takes one OUTPUT file");
  if (!options.has("size") || !options.has("focal")) return kReport.usageError("write needs --size and --focal");
  const auto size = tools::parseSize(options.value("size"));
  if (!size) return kReport.usageError("--size must look like 640x480");
  // A single number is accepted here and used for both axes: --focal 600 gives fx = fy = 600.
  const auto focal = tools::parsePair(options.value("focal"), true);
  if (!focal) return kReport.usageError("--focal must be FX or FX,FY (pixels)");
  const auto [width, height] = *size;
  // Whole coordinates lie at pixel centres, so the middle is half of the last index: 640x480 gives
  // (319.5, 239.5), not (320, 240).
  std::pair<double, double> centre{(width - 1) / 2.0, (height - 1) / 2.0};
  if (options.has("centre")) {
    const auto given = tools::parsePair(options.value("centre"), false);
    if (!given) return kReport.usageError("--centre must be CX,CY (pixels)");
    centre = *given;
  }
  bool bad = false;
  // value_or gives 0 for an unreadable number as well as for an absent option, so `bad` has to be
  // checked before the factor is used.
  const double factor = givenFactor(options, bad).value_or(0.0);
  if (bad) return kReport.usageError("--distortion must be a number");
  const markers::CameraParam camera =
      markers::makeCamera(width, height, focal->first, focal->second, centre.first, centre.second, factor);
  return save(camera, options.positional()[1]);
}

int writeFromOpenCv(const tools::Options& options) {
  if (options.positional().size() != 3) return kReport.usageError("from-opencv takes CALIBRATION and OUTPUT");
  // Stays empty without --size, and is passed on to the calibration reader in that state.
  std::optional<std::pair<int, int>> size;
  if (options.has("size")) {
    size = tools::parseSize(options.value("size"));
    // parseSize already guarantees positive sides, so only the upper limit is tested here.
    if (!size || size->first > kMaxSide || size->second > kMaxSide) {
      return kReport.usageError("--size must look like 640x480 (1 to 16384 pixels a side)");
    }
  }
  bool bad = false;
  const auto factor = givenFactor(options, bad);
  if (bad) return kReport.usageError("--distortion must be a number");
  tools::OpenCvCamera camera;
  std::string error;
  if (!tools::readOpenCvCalibration(options.positional()[1], size, camera, error)) return kReport.refuse(error);
  // Only a notice: the lens still goes through the same fitting or measuring as one with
  // coefficients.
  if (camera.distortion.empty()) std::printf("no distortion coefficients: the lens is taken as free of distortion\n");
  return saveForLens(tools::openCvLens(camera), factor, options.positional()[2]);
}

// A version 1 file's fields as the 2.x record they are.
markers::CameraParam asRecord(const tools::Artoolkit5Camera& camera) {
  markers::CameraParam record;
  record.xsize = camera.xsize;
  record.ysize = camera.ysize;
  std::memcpy(record.mat, camera.mat, sizeof record.mat);
  // Stops at four entries or at the end of the factors, whichever comes first, so a short list is
  // not read past its end. Entries not reached keep the values a new CameraParam has.
  for (int i = 0; i < 4 && i < static_cast<int>(camera.factors.size()); ++i) record.dist[i] = camera.factors[i];
  return record;
}

int writeFromArtoolkit5(const tools::Options& options) {
  if (options.positional().size() != 3) return kReport.usageError("from-artoolkit5 takes CAMERA and OUTPUT");
  bool bad = false;
  const auto factor = givenFactor(options, bad);
  if (bad) return kReport.usageError("--distortion must be a number");
  const std::string input = options.positional()[1];
  if (const std::string problem = tools::inputPathProblem(input); !problem.empty()) return kReport.refuse(problem);
  tools::Artoolkit5Camera camera;
  tools::LensModel lens;
  std::string error;
  // The order matters: the lens is built from `camera`, which is filled by the read, and || skips
  // the conversion when the read fails. `error` then holds the message of the step that failed.
  if (!tools::readArtoolkit5Camera(input, camera, error) || !tools::artoolkit5Lens(camera, lens, error)) {
    return kReport.refuse(error);
  }
  std::printf("%s: ARToolKit 5 camera file, distortion version %d, %d x %d\n", input.c_str(), camera.version,
              camera.xsize, camera.ysize);
  // With --distortion even a version 1 file takes the other path, because its own factor is to be
  // replaced and the difference measured.
  if (camera.version == 1 && !factor) {
    std::printf("version 1 is the 2.x record itself: copied unchanged\n");
    // Copied unchanged, yet save still checks the record and can refuse it.
    return save(asRecord(camera), options.positional()[2]);
  }
  // Passing the file's matrix lets saveForLens restore the fourth column, provided the fit kept
  // the left block.
  return saveForLens(lens, factor, options.positional()[2], camera.mat);
}

// `format` must take exactly one double; being a run-time string, it gets no help from the
// compiler's format checks. The line break is printed once, after the last value.
void printNumbers(const char* format, const double* values, int count) {
  for (int i = 0; i < count; ++i) std::printf(format, values[i]);
  std::printf("\n");
}

// Prints the angle that the picture spans, taking the principal point as its middle. For 640x480
// with fx = fy = 640 the angles are 2 atan(0.5) and 2 atan(0.375), printed as 53.1 x 41.1 degrees.
void printFieldOfView(int width, int height, double fx, double fy) {
  // Written as a negated test so that NaN is turned away along with zero and negative focal
  // lengths; nothing is printed then.
  if (!(fx > 0.0 && fy > 0.0)) return;
  const double degrees = 180.0 / std::numbers::pi;
  const double across = 2.0 * std::atan(width / (2.0 * fx)) * degrees;
  // A record may store no height (0); only the horizontal angle can be given in that case.
  if (height > 0) {
    std::printf("field of view: %.1f x %.1f degrees\n", across, 2.0 * std::atan(height / (2.0 * fy)) * degrees);
  } else {
    std::printf("field of view: %.1f degrees across\n", across);
  }
}

// `number` is the printf format for one double, chosen by show, so that --exact works for both
// kinds of file.
int showArtoolkit5(const std::string& path, const char* number) {
  tools::Artoolkit5Camera camera;
  std::string error;
  if (!tools::readArtoolkit5Camera(path, camera, error)) return kReport.refuse(error);
  std::printf("file: %s: an ARToolKit 5 / artoolkitX / AR.js camera file, distortion version %d\n", path.c_str(),
              camera.version);
  std::printf(
      "  the tracker reads ARToolKit 2.x files: convert it with\n"
      "  tobrel-cparam from-artoolkit5 %s OUTPUT.dat\n",
      path.c_str());
  std::printf("image size: %d x %d pixels\nprojection matrix:\n", camera.xsize, camera.ysize);
  for (const auto& row : camera.mat) printNumbers(number, row, 4);
  // Indexed in step with the factors below, so the version must yield at least as many names as
  // the file has factors.
  const std::vector<std::string> names = tools::artoolkit5FactorNames(camera.version);
  for (std::size_t i = 0; i < camera.factors.size(); ++i) {
    std::printf("%-9s", names[i].c_str());
    printNumbers(number, &camera.factors[i], 1);
  }
  // The magnification near the middle: version 4's own focal lengths, or the
  // matrix times the zoom of versions 1 and 2.
  const std::vector<double>& f = camera.factors;
  // The index depends on the version's factor layout, so reading f[3] or f[4] relies on the reader
  // having filled the list to match `version`. Version 4 does not use the zoom.
  const double zoom = camera.version == 1 ? f[3] : camera.version == 2 ? f[4] : 1.0;
  if (camera.version == 4) {
    printFieldOfView(camera.xsize, camera.ysize, f[4], f[5]);
  } else {
    printFieldOfView(camera.xsize, camera.ysize, camera.mat[0][0] * zoom, camera.mat[1][1] * zoom);
  }
  return 0;
}

int show(const tools::Options& options) {
  if (options.positional().size() != 2) return kReport.usageError("show takes one FILE");
  const std::string path = options.positional()[1];
  if (const std::string problem = tools::inputPathProblem(path); !problem.empty()) return kReport.refuse(problem);
  std::error_code error;
  // The overload with an error code reports a failure here instead of throwing, so the message can
  // name the path.
  const auto bytes = fs::file_size(path, error);
  if (error) return kReport.refuse("cannot read " + path);
  const bool exact = options.has("exact");
  // 17 significant digits are enough to read back the identical double; the default of six
  // decimals is for reading by eye.
  const char* number = exact ? " %24.17g" : " %12.6f";
  const int version = tools::artoolkit5VersionOfLength(bytes);
  // The file's length alone decides the version. Version 1 goes on below with the 2.x files, as it
  // is the same record; only later versions need the other layout.
  if (version > 1) return showArtoolkit5(path, number);
  markers::CameraParam camera;
  std::string reason;
  if (!tools::readCameraFile(path, camera, reason)) return kReport.refuse(reason);
  // Cast because %llu needs exactly this type, whatever type the file size has on the platform.
  const auto records = static_cast<unsigned long long>(bytes / markers::kCameraRecordBytes);
  const auto after = static_cast<unsigned long long>(bytes % markers::kCameraRecordBytes);
  std::printf("file: %s (%llu bytes, %llu record(s)", path.c_str(), static_cast<unsigned long long>(bytes), records);
  if (after > 0) std::printf(" and %llu byte%s after it, ignored", after, after == 1 ? "" : "s");
  std::printf("; the tracker reads the first record)\n");
  if (camera.ysize > 0) {
    std::printf("image size: %d x %d pixels\n", camera.xsize, camera.ysize);
  } else {
    std::printf("image size: %d x (none stored: the tracker takes the working height) pixels\n", camera.xsize);
  }
  std::printf("projection matrix:\n");
  for (const auto& row : camera.mat) printNumbers(number, row, 4);
  std::printf("distortion centre:");
  printNumbers(number, camera.dist, 2);
  std::printf("distortion factor:");
  // Printed directly rather than with printNumbers, which would end the line before the note that
  // follows.
  std::printf(number, camera.dist[2]);
  std::printf("   (divided by 1e8 in the model)\nscale:");
  printNumbers(number, camera.dist + 3, 1);
  // Near the middle the lens model magnifies by the focal length times its
  // scale: a file whose matrix is divided by its scale sees what fx * s gives.
  printFieldOfView(camera.xsize, camera.ysize, camera.mat[0][0] * std::abs(camera.dist[3]),
                   camera.mat[1][1] * std::abs(camera.dist[3]));
  // A doubtful record is still shown in full and the exit code stays 0; the warning goes to
  // stderr, apart from the listing.
  if (const std::string doubt = tools::cameraRecordDoubt(camera); !doubt.empty()) {
    std::fprintf(stderr, "tobrel-cparam: warning: %s\n", doubt.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The option names are shared by the four commands: the parser rejects a name missing from both
  // sets, but accepts one that the chosen command does not read, such as --size with show.
  return tools::runToolCommand(argc, argv, kReport, {"size", "focal", "centre", "distortion"}, {"exact"},
                               {{"write", writeFromModel},
                                {"from-opencv", writeFromOpenCv},
                                {"from-artoolkit5", writeFromArtoolkit5},
                                {"show", show}});
}
