// Output made to be printed at true size: PNG pictures that record their
// resolution (a pHYs chunk, which printing programs use for the size at
// 100 %), and one-page PDF drawings measured in millimetres.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace tools {

inline constexpr double kMmPerInch = 25.4;
// The resolution printed pictures are made for unless the user names one.
inline constexpr double kDefaultPrintDpi = 300.0;

// The PNG bytes of `picture` (grey or BGR, 8 bit) stating `pixelsPerMetre`
// in both directions. False for an empty picture or a resolution outside
// 1 to 10^7 pixels per metre.
bool encodePrintablePng(const cv::Mat& picture, double pixelsPerMetre, std::string& bytes);

// Which of the common sheets, A4 and Letter, hold a drawing of this size at
// 100 % within a printer's margin of a quarter inch, and which way up, as
// a phrase: "fits A4 and Letter", "fits A4 and Letter, landscape", "fits
// A4 only" ..., or "is larger than A4 and Letter".
std::string paperFor(double widthMm, double heightMm);

// A one-page PDF in millimetres from the page's top left corner; text in
// Helvetica (printable ASCII only; other characters become '?').
class PdfPage {
 public:
  PdfPage(double widthMm, double heightMm);

  // `red`, `green`, `blue` from 0 (none) to 1 (full).
  void fillRectangle(double xMm, double yMm, double widthMm, double heightMm, double red, double green, double blue);
  void fillRectangle(double xMm, double yMm, double widthMm, double heightMm, double grey) {
    fillRectangle(xMm, yMm, widthMm, heightMm, grey, grey, grey);
  }
  // A filled four-cornered shape, corners in order (millimetres).
  void fillQuad(const double (&corners)[4][2], double red, double green, double blue);
  // A disc of `radiusMm` about (xMm, yMm), grey from 0 (black) to 1.
  void fillCircle(double xMm, double yMm, double radiusMm, double grey);
  // Text whose baseline starts at (xMm, baselineMm), `points` high.
  void text(double xMm, double baselineMm, double points, const std::string& line);

  // The whole file.
  std::string finish() const;

 private:
  double widthPt_;
  double heightPt_;
  std::string content_;
};

}  // namespace tools
