// tobrel-mkpatt: makes a pattern file from a picture of a marker (or of its
// inner pattern), and a printable marker picture from a pattern file.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tools/cli/input_path.h"
#include "tools/cli/options.h"
#include "tools/cli/safe_file.h"
#include "tools/cli/tool_report.h"
#include "tools/printing/board_sheet.h"
#include "tools/printing/marker_image.h"
#include "tools/printing/pattern_io.h"
#include "tools/printing/printable.h"

namespace {

constexpr int kDefaultSide = 512;  // pixels of the black square
constexpr double kMaxMarginMm = 1000.0;
// Bounds both --size and the PNG margin once that is in pixels.
constexpr int kMaxSide = 8192;
// Above this correlation between two turns of one pattern the tracker may
// take one orientation for another (it accepts matches from 0.5).
constexpr double kAlikeTurns = 0.5;
constexpr double kDefaultPdfWidthMm = 80.0;
constexpr double kDefaultBoardMarginMm = 20.0;

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage:\n"
      "  tobrel-mkpatt make PICTURE OUTPUT.patt [--inner] [--colour]\n"
      "      A pattern file from a picture of a whole marker: a black square whose\n"
      "      border is a quarter of its side, on a lighter ground. A straight picture\n"
      "      (a drawing, a scan, a screenshot) is read as it is; a photograph is\n"
      "      straightened first (the largest dark four-cornered outline, also one\n"
      "      nested in a dark ground, that has a marker's border).\n"
      "      --inner: the picture is the inner pattern alone, filling the picture.\n"
      "      The top of the picture becomes the marker's top edge.\n"
      "      Grey by default (the tracker compares grey); --colour keeps the colour.\n"
      "  tobrel-mkpatt print PATTERN.patt OUTPUT.png|OUTPUT.pdf [--width MM]\n"
      "                [--size PIXELS] [--margin-mm MM]\n"
      "      A printable marker: the black square inside --margin-mm mm of white\n"
      "      (default a quarter of its width). PNG: the square is --size pixels (a\n"
      "      multiple of 32, default 512) and the picture states the resolution at\n"
      "      which it prints --width mm wide (default: 300 dpi). PDF: the square\n"
      "      --width mm wide (default 80) with its size printed beside it. Print at\n"
      "      100 % (no \"fit to page\") and give the measured width to the tracker.\n"
      "  tobrel-mkpatt board BOARD.dat OUTPUT.pdf [--margin-mm MM]\n"
      "      A printable board: every marker of a flat board file at its place, size\n"
      "      and turn, with --margin-mm mm of white around them (default 20). Print at\n"
      "      100 % and check a marker's width.\n"
      "  tobrel-mkpatt show PATTERN.patt\n"
      "      Prints orientation 0 of a pattern as text and checks its turns.\n",
      out);
}

constexpr tools::ToolReport kReport{"tobrel-mkpatt", printUsage};

// The file name's extension in lower case, ".pdf" for "Board.PDF".
std::string lowerExtension(const std::string& path) {
  // A name without an extension gives an empty string, which the callers refuse like a wrong one.
  std::string extension = std::filesystem::path(path).extension().string();
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// Advice alone: it returns nothing, so the exit code of the calling command does not depend on it,
// and an unreadable file is passed over in silence.
void warnIfTurnsAlike(const std::string& path) {
  tools::Orientations orientations{};
  std::string error;
  if (!tools::readPatternValues(path, orientations, error)) return;
  double worst = -1.0;
  // Comparing orientation 0 with the others is enough when they are turns of one picture:
  // orientations 1 and 2 differ by the same quarter turn as 0 and 1, so they correlate alike. The
  // search starts at -1, the lowest value a correlation can have.
  for (int h = 1; h < markers::config::kOrientations; ++h) {
    worst = std::max(worst, tools::patternCorrelation(orientations[0], orientations[h]));
  }
  if (worst > kAlikeTurns) {
    std::fprintf(stderr,
                 "tobrel-mkpatt: warning: the pattern looks alike when turned (correlation %.2f);\n"
                 "  the tracker may mistake its orientation. An asymmetric pattern is better.\n",
                 worst);
  } else {
    std::printf("turns of the pattern correlate at most %.2f: its orientation is clear\n", worst);
  }
}

int make(const tools::Options& options) {
  // The command's own name is positional 0, so two file arguments make a size of 3.
  if (options.positional().size() != 3) return kReport.usageError("make takes PICTURE and OUTPUT.patt");
  const std::string input = options.positional()[1];
  const std::string output = options.positional()[2];
  if (const std::string problem = tools::inputPathProblem(input); !problem.empty()) return kReport.refuse(problem);
  cv::Mat picture;
  try {
    // IMREAD_UNCHANGED keeps the file's channels and depth, including alpha, and does not apply a
    // photograph's orientation tag. The top of the stored picture is therefore what counts as the
    // top.
    picture = cv::imread(input, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    // imread reports most failures by an empty picture and some by an exception. Releasing here
    // brings both to the one refusal below.
    picture.release();
  }
  if (picture.empty()) return kReport.refuse("cannot read " + input + " as a picture");
  cv::Mat cells;
  std::string error;
  const auto kind = options.has("inner") ? tools::PictureKind::kInner : tools::PictureKind::kMarker;
  if (!tools::cellsFromPicture(picture, kind, options.has("colour"), cells, error)) {
    return kReport.refuse(input + ": " + error);
  }
  if (!tools::writePatternFromCells(output, cells, error)) return kReport.refuse(error);
  std::printf("wrote %s from %s (%d x %d pixels%s)\n", output.c_str(), input.c_str(), picture.cols, picture.rows,
              kind == tools::PictureKind::kInner ? ", inner pattern" : ", whole marker");
  // Reads back the file just written, so the check covers the values as stored, not the cells in
  // memory.
  warnIfTurnsAlike(output);
  return 0;
}

// The marker as a PDF page: the black square `widthMm` wide in its margin,
// every cell a filled rectangle, the size written below.
std::string markerPdf(const cv::Mat& cells, double widthMm, double marginMm, const std::string& name) {
  // Height of the strip below the square page that holds the two caption lines. A marker 80 mm
  // wide with a 20 mm margin gives a page of 120 by 134 mm.
  constexpr double kCaptionMm = 14.0;
  const double page = widthMm + 2.0 * marginMm;
  tools::PdfPage pdf(page, page + kCaptionMm);
  // The black square goes down first and the cells are painted over its middle, which leaves the
  // border black. In the other order the square would hide the pattern.
  pdf.fillRectangle(marginMm, marginMm, widthMm, widthMm, 0.0);
  // For 80 mm the 32 cells across the marker are 2.5 mm each. The border takes a quarter of the
  // width, 20 mm, on each side, so the pattern starts 40 mm from the page's edge when the margin
  // is 20 mm.
  const double cell = widthMm / tools::kMarkerCells;
  const double inner = marginMm + widthMm / 4.0;
  for (int row = 0; row < cells.rows; ++row) {
    for (int column = 0; column < cells.cols; ++column) {
      // Grey cells are spread over three equal channels so that one drawing call serves both
      // kinds. OpenCV stores blue first, hence index 2 for the red argument.
      cv::Vec3b bgr;
      if (cells.channels() == 1) {
        bgr = cv::Vec3b::all(cells.at<std::uint8_t>(row, column));
      } else {
        bgr = cells.at<cv::Vec3b>(row, column);
      }
      // Each cell overlaps its neighbours by a hair so that no seam shows.
      pdf.fillRectangle(inner + column * cell, inner + row * cell, cell + 0.01, cell + 0.01, bgr[2] / 255.0,
                        bgr[1] / 255.0, bgr[0] / 255.0);
    }
  }
  char caption[200];
  // snprintf cuts a long file name off at the buffer's end, so the width may be missing from the
  // caption but the buffer is not overrun.
  std::snprintf(caption, sizeof caption, "%s: black square %.1f mm wide", name.c_str(), widthMm);
  pdf.text(marginMm, page + 5.0, 8.0, caption);
  pdf.text(marginMm, page + 10.0, 8.0, "print at 100 % (no fit to page)");
  return pdf.finish();
}

int print(const tools::Options& options) {
  if (options.positional().size() != 3) return kReport.usageError("print takes PATTERN.patt and OUTPUT.png");
  const std::string input = options.positional()[1];
  const std::string output = options.positional()[2];
  const std::string extension = lowerExtension(output);
  if (extension != ".png" && extension != ".pdf") {
    return kReport.usageError("OUTPUT must end in .png or .pdf, not " + output);
  }
  const bool pdf = extension == ".pdf";
  // --margin once took pixels (of the PNG, and of a 512-pixel square for a
  // PDF): refused, so that no old command line prints another margin than
  // it meant.
  if (options.has("margin")) {
    return kReport.usageError(
        "print takes its margin in millimetres: --margin-mm MM (default a quarter of the square's width); "
        "--margin, which took pixels, is gone");
  }
  int side = kDefaultSide;
  // A negative value stands for "not given". The option's range starts at 0, so a user cannot
  // enter one, and 0 remains a real request for no margin.
  double marginMm = -1.0;  // a quarter of the square's width
  double widthMm = 0.0;
  std::string error;
  if (!tools::readIntOption(options, "size", tools::kMarkerCells, kMaxSide, side, error) ||
      !tools::readDoubleOption(options, "margin-mm", 0.0, kMaxMarginMm, marginMm, error) ||
      !tools::readDoubleOption(options, "width", 5.0, 2000.0, widthMm, error)) {
    return kReport.usageError(error);
  }
  if (side % tools::kMarkerCells != 0) {
    // Rounds to the nearest multiple, halves upwards: 500 gives 516 / 32 = 16 and so 512, and 48
    // gives 64. Both limits of --size are multiples of 32 themselves, so the result stays within
    // them.
    const int rounded = (side + tools::kMarkerCells / 2) / tools::kMarkerCells * tools::kMarkerCells;
    std::printf("side %d rounded to %d, a multiple of 32, so that every cell has whole pixels\n", side, rounded);
    side = rounded;
  }
  const bool widthGiven = options.has("width");
  // Must come after the rounding, because the PNG's default width follows from the final pixel
  // count: 512 pixels at 300 dpi print about 43.3 mm wide. The margin below divides by this width,
  // so it has to be set by then.
  if (!widthGiven) widthMm = pdf ? kDefaultPdfWidthMm : side / tools::kDefaultPrintDpi * tools::kMmPerInch;
  // The PNG's margin in its pixels, at the resolution the square prints at.
  const int margin = marginMm < 0.0 ? side / 4 : static_cast<int>(std::lround(marginMm * side / widthMm));
  // A 10 mm margin on 512 pixels for 80 mm comes to 64 pixels. A narrow marker in a wide margin
  // grows fast: 100 mm around a 5 mm square would be 10240 pixels and is refused before a picture
  // of that size is made.
  if (margin > kMaxSide) {
    return kReport.usageError("--margin-mm " + options.value("margin-mm") + " is more than " +
                              std::to_string(kMaxSide) + " pixels of this picture");
  }
  // The input is looked at once the whole command line has passed, so a mistake in the options is
  // reported first.
  if (const std::string problem = tools::inputPathProblem(input); !problem.empty()) return kReport.refuse(problem);
  tools::Orientations orientations{};
  if (!tools::readPatternValues(input, orientations, error)) return kReport.refuse("unreadable pattern: " + error);
  // Not an error: the marker can still be drawn, since a single orientation is used.
  if (!tools::areTurnsOfOneAnother(orientations)) {
    std::fprintf(stderr,
                 "tobrel-mkpatt: warning: the four orientations of %s are not turns of one picture;\n"
                 "  the marker shows orientation 0.\n",
                 input.c_str());
  }
  const cv::Mat cells = tools::orientationImage(orientations[0]);
  std::string bytes;
  // The PDF takes its margin in millimetres directly and does not go through the rounded pixel
  // margin, which serves the PNG.
  if (pdf) {
    bytes = markerPdf(cells, widthMm, marginMm < 0.0 ? widthMm / 4.0 : marginMm,
                      std::filesystem::path(input).filename().string());
  } else {
    const cv::Mat marker = tools::drawMarker(cells, side, margin);
    // The resolution is passed in pixels per metre: 512 pixels for 80 mm are 512 / 0.08 = 6400.
    // This is what ties the pixel picture to its printed width.
    if (marker.empty() || !tools::encodePrintablePng(marker, side / (widthMm / 1000.0), bytes)) {
      return kReport.refuse("cannot draw the marker");
    }
  }
  // The whole output is built in memory before this point, so a failure while reading or drawing
  // leaves an existing file as it was.
  if (!tools::writeFileSafely(output, bytes, error)) return kReport.refuse(error);
  if (pdf) {
    std::printf("wrote %s: black square %.1f mm wide; print at 100 %%\n", output.c_str(), widthMm);
  } else {
    // The margin is converted back from whole pixels, so the line states what the picture holds,
    // which may differ slightly from what was asked for.
    std::printf("wrote %s: black square %d pixels, margin %d (%.1f mm); it prints %.1f mm wide (%.0f dpi) at 100 %%\n",
                output.c_str(), side, margin, margin * widthMm / side, widthMm, side / widthMm * tools::kMmPerInch);
  }
  return 0;
}

int board(const tools::Options& options) {
  if (options.positional().size() != 3) return kReport.usageError("board takes BOARD.dat and OUTPUT.pdf");
  const std::string input = options.positional()[1];
  const std::string output = options.positional()[2];
  const std::string extension = lowerExtension(output);
  if (extension != ".pdf") return kReport.usageError("OUTPUT must end in .pdf, not " + output);
  double marginMm = kDefaultBoardMarginMm;
  std::string error;
  // --margin-mm; --margin, which always took millimetres here, still does.
  if (options.has("margin") && options.has("margin-mm")) return kReport.usageError("give the margin once, --margin-mm");
  // Both spellings write to the same variable, and the default stands when neither is given. This
  // relies on an absent option leaving the value alone and on the check above that refuses both
  // together.
  if (!tools::readDoubleOption(options, "margin-mm", 0.0, kMaxMarginMm, marginMm, error) ||
      !tools::readDoubleOption(options, "margin", 0.0, kMaxMarginMm, marginMm, error)) {
    return kReport.usageError(error);
  }
  if (const std::string problem = tools::inputPathProblem(input); !problem.empty()) return kReport.refuse(problem);
  std::string pdf;
  double widthMm = 0.0, heightMm = 0.0;
  // The width and height come back for the whole page, margins and caption strip included, so the
  // paper named below has room for all of it.
  if (!tools::boardSheetPdf(input, marginMm, pdf, widthMm, heightMm, error)) return kReport.refuse(error);
  if (!tools::writeFileSafely(output, pdf, error)) return kReport.refuse(error);
  std::printf("wrote %s: a page of %.1f x %.1f mm, which %s; print at 100 %%\n", output.c_str(), widthMm, heightMm,
              tools::paperFor(widthMm, heightMm).c_str());
  return 0;
}

int show(const tools::Options& options) {
  if (options.positional().size() != 2) return kReport.usageError("show takes PATTERN.patt");
  const std::string input = options.positional()[1];
  tools::Orientations orientations{};
  std::string error;
  if (!tools::readPatternValues(input, orientations, error)) return kReport.refuse("unreadable pattern: " + error);
  const cv::Mat cells = tools::orientationImage(orientations[0]);
  cv::Mat grey = cells;
  // grey starts out sharing the pixels of cells. The one-channel result has another type, so
  // OpenCV allocates it anew and cells keeps its three channels for the test further down. The
  // matrix takes the plain mean of the channels.
  if (cells.channels() == 3) cv::transform(cells, grey, cv::Matx13f(1.f / 3, 1.f / 3, 1.f / 3));
  static const char kShades[] = "#%+-. ";  // dark to light
  std::printf("%s, orientation 0 (top row first):\n", input.c_str());
  for (int row = 0; row < grey.rows; ++row) {
    std::printf("  ");
    for (int column = 0; column < grey.cols; ++column) {
      // Maps 0 to 255 onto the six shades 0 to 5 by integer division: 0 gives '#', 128 gives 640 /
      // 255 = 2 and so '+', 254 gives 4, and pure white alone reaches the blank at 5.
      const int level = grey.at<std::uint8_t>(row, column) * 5 / 255;
      // Each cell is printed as two characters because terminal characters are about twice as high
      // as they are wide, which keeps the pattern roughly square.
      std::printf("%c%c", kShades[level], kShades[level]);
    }
    std::printf("\n");
  }
  // Tests cells rather than grey, which has one channel by now in either case.
  std::printf("%s\n", cells.channels() == 1 ? "grey (all three planes equal)" : "colour");
  std::printf("orientations 1 to 3 %s\n", tools::areTurnsOfOneAnother(orientations) ? "are turns of orientation 0"
                                                                                    : "are NOT turns of orientation 0");
  warnIfTurnsAlike(input);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The first list holds the options with a value, the second the plain flags. "margin" has to
  // stay listed although print refuses it: print answers it with its own explanation, and board
  // still accepts it.
  return tools::runToolCommand(argc, argv, kReport, {"size", "margin-mm", "margin", "width"}, {"inner", "colour"},
                               {{"make", make}, {"print", print}, {"board", board}, {"show", show}});
}
