// Checks of printable output as a printing program reads it: the PNG's
// stated resolution and the PDF's cross-reference table and page size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace tools_test {

// Pixels per metre stated by a PNG's pHYs chunk (before the image data),
// or 0 when it states none.
inline std::uint32_t pngPixelsPerMetre(const std::string& png) {
  const auto chunk = png.find("pHYs");
  if (chunk == std::string::npos || chunk > png.find("IDAT") || chunk + 13 > png.size()) return 0;
  const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])); };
  const std::uint32_t x = byte(chunk + 4) << 24 | byte(chunk + 5) << 16 | byte(chunk + 6) << 8 | byte(chunk + 7);
  const std::uint32_t y = byte(chunk + 8) << 24 | byte(chunk + 9) << 16 | byte(chunk + 10) << 8 | byte(chunk + 11);
  if (x != y || png[chunk + 12] != 1) return 0;  // square pixels, unit the metre
  return x;
}

// Every object the cross-reference table lists starts where it says, and the
// page is `widthMm` x `heightMm`.
inline void expectPdfPage(const std::string& pdf, double widthMm, double heightMm) {
  ASSERT_EQ(pdf.rfind("%PDF-1.", 0), 0u);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(pdf, match, std::regex("startxref\\n([0-9]+)\\n%%EOF\\n$")));
  const std::size_t table = std::stoul(match[1]);
  ASSERT_EQ(pdf.compare(table, 5, "xref\n"), 0);
  int objects = 0;
  ASSERT_EQ(std::sscanf(pdf.c_str() + table, "xref\n0 %d", &objects), 1);
  const std::size_t entries = pdf.find('\n', table + 5) + 1 + 20;  // after the free entry
  for (int i = 1; i < objects; ++i) {
    const std::size_t offset = std::stoul(pdf.substr(entries + 20 * (i - 1), 10));
    EXPECT_EQ(pdf.compare(offset, std::to_string(i).size() + 6, std::to_string(i) + " 0 obj"), 0) << "object " << i;
  }
  ASSERT_TRUE(std::regex_search(pdf, match, std::regex("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]")));
  EXPECT_NEAR(std::stod(match[1]), widthMm / 25.4 * 72.0, 0.01);
  EXPECT_NEAR(std::stod(match[2]), heightMm / 25.4 * 72.0, 0.01);
}

}  // namespace tools_test
