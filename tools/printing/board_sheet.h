// A board file drawn at true size: every marker (black square and pattern
// cells) at the place and turn the file gives it, on one PDF page.
#pragma once

#include <string>

namespace tools {

// The PDF of the flat board in `boardPath` with `marginMm` of white around
// its markers and a caption; false with `error` for a board file or pattern
// that cannot be read, or a board whose markers do not all lie in its z = 0
// plane (a folded board has no one sheet). `widthMm` and `heightMm` get the
// page's size.
bool boardSheetPdf(const std::string& boardPath, double marginMm, std::string& pdf, double& widthMm, double& heightMm,
                   std::string& error);

}  // namespace tools
