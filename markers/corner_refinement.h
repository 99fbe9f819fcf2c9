// Sub-pixel corners of a detected square (refined mode). The detector's
// contour runs through the centres of the border pixels, so its corners lie
// about a pixel inside the true ones; here each side's edge is located on
// intensity profiles across it in the grey image, the side is fitted as a
// straight line in ideal (undistorted) coordinates, and the corners are
// where consecutive lines meet.
#pragma once

#include <array>
#include <vector>

#include "markers/grey_image.h"
#include "markers/refined_settings.h"

namespace markers {

// The grey levels of an edge's two sides: inside the square and outside.
struct EdgeLevels {
  double inner = 0.0;
  double outer = 0.0;
};

class CornerRefiner {
 public:
  explicit CornerRefiner(const CornerRefinementSettings& settings = {});

  // One profile across a side: where it sits, and the levels at its ends.
  struct Profile {
    double t;             // along the side, 0 at its first corner, 1 at the next
    double x, y;          // its middle on the side, ideal pixels
    double normalLength;  // observed pixels per ideal pixel along the normal
    EdgeLevels levels;
  };

  // Where the profiles of one side go: the side from corner `from` to `to`
  // (ideal pixels), its observed length, the samples of each profile and
  // how many profiles fit between the corners' clearances.
  struct SidePlan {
    std::array<double, 2> from, to;
    double length = 0.0;  // observed pixels
    int samples = 0;      // per profile, odd
    double clearance = 0.0;
    double span = 0.0;  // the length left between the clearances
    int profiles = 0;
  };

  // How densely a pass places its profiles along a side.
  struct Spacing {
    double spacing;  // pixels between profiles
    int maxProfiles;
  };

  // The levels of a side's two sides along it, each linear in the position
  // t (0 at its first corner, 1 at the next).
  struct LinearLevels {
    EdgeLevels mean, slope;
    double meanT = 0.0;
    EdgeLevels at(double t) const {
      return {mean.inner + slope.inner * (t - meanT), mean.outer + slope.outer * (t - meanT)};
    }
  };

  // Refines the side lines and corners of one square (ideal image pixels,
  // numbered as the detector numbers them: line i runs from corner i to
  // corner i + 1) found in `grey`, with the lens model `dist`. A side
  // without enough usable profiles (too short, too faint, cut by the image
  // edge) keeps its line. Returns false, with both arrays unchanged, when
  // no corner could be formed or one moved implausibly far. Keeps scratch
  // buffers, so repeated calls do not allocate.
  bool refine(const GreyImage& grey, const double dist[4], double lines[4][3], double corners[4][2]);

 private:
  // One pass over side `side` of the square `corners` with profiles placed
  // as `spacing` says: its line through the edge points found, or false.
  bool refineSide(const GreyImage& grey, const double dist[4], const double corners[4][2], int side,
                  const Spacing& spacing, double line[3]);
  // The profiles of `plan` across the edge whose outward normal is
  // `normal`, into profiles_ and values_; false when too few lie inside the
  // picture.
  bool sampleProfiles(const GreyImage& grey, const double dist[4], const SidePlan& plan,
                      const std::array<double, 2>& normal);
  // Where each usable profile crosses the edge, into points_; false when
  // too few profiles are usable.
  bool findEdgePoints(int samples, const std::array<double, 2>& normal);
  // The levels of the side's profiles, fitted to those whose end levels
  // agree with the rest's; marks them in usable_.
  LinearLevels robustLevels();
  // The line through the side's edge points, fitted to those that agree
  // with the rest; false when too few do or they do not spread.
  bool robustLine(double line[3]);
  // RMS distance from `line` of the points the last side's fit kept (the
  // side refineSide fitted last).
  double keptScatter(const double line[3]) const;
  // Median of sorted_[begin, end), reordering that range.
  double median(std::size_t begin, std::size_t end);
  // How far from its fit a residual may lie: the settings' outlier
  // deviations of residuals_, at least `floor`.
  double trimmingLimit(double floor);
  CornerRefinementSettings settings_;
  std::vector<Profile> profiles_;  // one side's profiles
  std::vector<double> values_;     // their samples, one profile after the other
  std::vector<double> points_;     // ideal x, y of one side's edge points
  std::vector<double> residuals_;  // their distances from the current fit (first: levels' deviations)
  std::vector<double> sorted_;     // the same, partly sorted for the median
  std::vector<char> kept_;         // 1 for the points the current fit uses
  std::vector<char> usable_;       // 1 for the profiles whose levels fit the rest's
};

// The grey value at a fractional position (pixel centres at integer
// coordinates), bilinear; false outside the square spanned by the centres.
bool sampleBilinear(const GreyImage& grey, double x, double y, double& value);

// The levels a profile shows at its ends: the mean of its first two and of
// its last two samples (zero for fewer than four).
EdgeLevels profileLevels(const double* values, int count);

// Where an edge between `levels` crosses a profile of grey values taken
// `step` apart, as an offset from the profile's middle: the profile
// normalised between the two levels, integrated (the edge lies where a
// perfect step of the same area would be). Exact for any blur that is
// symmetric about the edge. False when the levels differ by less than
// `minContrast` or the edge falls outside the profile.
bool locateEdge(const double* values, int count, double step, const EdgeLevels& levels, double minContrast,
                double& offset);

}  // namespace markers
