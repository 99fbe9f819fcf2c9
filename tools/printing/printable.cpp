/*
 * Builds print-ready output in memory: a PNG that carries its physical resolution, a one-page PDF,
 * and a phrase naming the sheets a drawing fits. The PNG comes from OpenCV and is split after its
 * header to take one more chunk. The drawing calls of PdfPage turn millimetres into points and
 * append operators to one content string, so later shapes paint over earlier ones. finish() wraps
 * that string in numbered objects and leaves the page unchanged, so drawing may go on afterwards.
 */
#include "tools/printing/printable.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace tools {
namespace {

// A point is 1/72 inch, so an A4 width of 210 mm becomes 595.276 points.
constexpr double kPointsPerMm = 72.0 / kMmPerInch;
constexpr std::size_t kSignatureBytes = 8;
constexpr std::size_t kHeaderChunkBytes = 4 + 4 + 13 + 4;  // length, type, IHDR data, CRC

void appendBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xffu));
}

// The length field counts the data alone, while the CRC covers type and data but not the length.
std::string pngChunk(const char type[4], const std::string& data) {
  std::string chunk;
  appendBigEndian(chunk, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  chunk += body;
  const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  appendBigEndian(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

// Fixed notation, because PDF has no exponent form for numbers.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

bool encodePrintablePng(const cv::Mat& picture, double pixelsPerMetre, std::string& bytes) {
  // The range test is negated so that NaN, which fails every comparison, is refused too.
  if (picture.empty() || !(pixelsPerMetre >= 1.0 && pixelsPerMetre <= 1e7)) return false;
  std::vector<uchar> encoded;
  try {
    if (!cv::imencode(".png", picture, encoded)) return false;
  } catch (const cv::Exception&) {
    return false;
  }
  // PNG requires IHDR first and pHYs before the image data; offset 8 + 25 = 33 meets both.
  const std::size_t afterHeader = kSignatureBytes + kHeaderChunkBytes;
  if (encoded.size() < afterHeader) return false;
  std::string resolution;
  // 300 dots per inch is 11811.02 pixels per metre, stored as 11811, the bytes 00 00 2E 23.
  const auto perMetre = static_cast<std::uint32_t>(std::lround(pixelsPerMetre));
  appendBigEndian(resolution, perMetre);
  appendBigEndian(resolution, perMetre);
  resolution.push_back(1);  // unit: the metre
  bytes.assign(encoded.begin(), encoded.begin() + afterHeader);
  bytes += pngChunk("pHYs", resolution);
  bytes.append(encoded.begin() + afterHeader, encoded.end());
  return true;
}

PdfPage::PdfPage(double widthMm, double heightMm)
    : widthPt_(widthMm * kPointsPerMm), heightPt_(heightMm * kPointsPerMm) {}

void PdfPage::fillRectangle(double xMm, double yMm, double widthMm, double heightMm, double red, double green,
                            double blue) {
  // PDF measures y upwards from the page's bottom, and "re" starts at the lower left corner. On a
  // page 297 mm high, a rectangle at y 10 with height 20 therefore starts 267 mm up.
  content_ += number(red) + " " + number(green) + " " + number(blue) + " rg " + number(xMm * kPointsPerMm) + " " +
              number(heightPt_ - (yMm + heightMm) * kPointsPerMm) + " " + number(widthMm * kPointsPerMm) + " " +
              number(heightMm * kPointsPerMm) + " re f\n";
}

void PdfPage::fillQuad(const double (&corners)[4][2], double red, double green, double blue) {
  content_ += number(red) + " " + number(green) + " " + number(blue) + " rg";
  for (int k = 0; k < 4; ++k) {
    content_ += " " + number(corners[k][0] * kPointsPerMm) + " " + number(heightPt_ - corners[k][1] * kPointsPerMm) +
                (k == 0 ? " m" : " l");
  }
  content_ += " h f\n";
}

void PdfPage::fillCircle(double xMm, double yMm, double radiusMm, double grey) {
  // Four cubic Bezier quarters; 0.5523 puts their middles on the circle.
  constexpr double kBezier = 0.5522847498;
  const double x = xMm * kPointsPerMm;
  const double y = heightPt_ - yMm * kPointsPerMm;
  const double r = radiusMm * kPointsPerMm;
  const double k = kBezier * r;
  const auto point = [](double px, double py) { return number(px) + " " + number(py) + " "; };
  // The path starts at the rightmost point and runs through top, left and bottom; each "c" takes
  // two control points and an end point, and continues from the previous end.
  content_ += number(grey) + " g " + point(x + r, y) + "m " + point(x + r, y + k) + point(x + k, y + r) +
              point(x, y + r) + "c " + point(x - k, y + r) + point(x - r, y + k) + point(x - r, y) + "c " +
              point(x - r, y - k) + point(x - k, y - r) + point(x, y - r) + "c " + point(x + k, y - r) +
              point(x + r, y - k) + point(x + r, y) + "c f\n";
}

void PdfPage::text(double xMm, double baselineMm, double points, const std::string& line) {
  std::string escaped;
  for (const char c : line) {
    // Parentheses delimit a PDF string and the backslash escapes, so each needs a backslash before
    // it. Replacement works on bytes: a two-byte UTF-8 character becomes two question marks.
    if (c == '(' || c == ')' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c >= 32 && c < 127 ? c : '?');
  }
  content_ += "0 0 0 rg BT /F1 " + number(points) + " Tf " + number(xMm * kPointsPerMm) + " " +
              number(heightPt_ - baselineMm * kPointsPerMm) + " Td (" + escaped + ") Tj ET\n";
}

std::string PdfPage::finish() const {
  // An object's number is its place here plus one, and references such as "4 0 R" rely on it, so
  // reordering means renumbering them.
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(widthPt_) + " " + number(heightPt_) +
          "] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content_.size()) + " >>\nstream\n" + content_ + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string file = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    // Offsets count from the file's first byte, so each is taken just before its object is
    // appended.
    offsets.push_back(file.size());
    file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t table = file.size();
  file += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[24];
    // A cross-reference entry must be exactly 20 bytes, which is why a space precedes the newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    file += entry;
  }
  file += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(table) + "\n%%EOF\n";
  return file;
}

std::string paperFor(double widthMm, double heightMm) {
  struct Sheet {
    const char* name;
    double width;
    double height;
  };
  constexpr Sheet kSheets[] = {{"A4", 210.0, 297.0}, {"Letter", 215.9, 279.4}};
  constexpr double kMargins = 2 * 6.35;  // a quarter inch on each side
  std::vector<std::string> upright, turned;
  for (const Sheet& sheet : kSheets) {
    const double w = sheet.width - kMargins;
    const double h = sheet.height - kMargins;
    // Landscape is tried only when upright fails, so a sheet enters at most one list.
    if (widthMm <= w && heightMm <= h) {
      upright.emplace_back(sheet.name);
    } else if (widthMm <= h && heightMm <= w) {
      turned.emplace_back(sheet.name);
    }
  }
  const auto listed = [](const std::vector<std::string>& sheets) {
    return sheets.size() == 2 ? sheets[0] + " and " + sheets[1] : sheets[0] + " only";
  };
  if (upright.empty() && turned.empty()) return "is larger than A4 and Letter";
  if (turned.empty()) return "fits " + listed(upright);
  if (upright.empty()) return "fits " + listed(turned) + ", landscape";
  // Here each list holds one sheet: 200 x 100 mm exceeds A4's usable width of 197.3 but not
  // Letter's 203.2, giving "fits Letter and, landscape, A4".
  return "fits " + upright[0] + " and, landscape, " + turned[0];
}

}  // namespace tools
