// What the virtual marker-scene camera is told to show: the properties of
// tobrelscenesrc (sim/scene_source.h), copied at each start.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

inline constexpr int kDefaultMarkers = 3;
inline constexpr int kMaxMarkers = 4;
inline constexpr double kDefaultMarkerWidth = 80.0;  // millimetres
inline constexpr std::uint32_t kDefaultBackground = 0xdcd8d0;
inline constexpr double kDefaultBlur = 0.6;   // pixels
inline constexpr double kDefaultNoise = 2.0;  // grey levels
inline constexpr double kDefaultGradient = 0.1;
inline constexpr int kDefaultSupersample = 2;
inline constexpr int kMaxSupersample = 4;
inline constexpr std::uint32_t kDefaultSeed = 1;

struct SceneSettings {
  std::string dataDir;
  std::string cameraFile;
  std::string patterns;  // comma-separated pattern files
  std::string truthFile;
  std::string boardFile;  // a board file: its markers, moving as one board, replace the single markers
  int markers = kDefaultMarkers;
  double markerWidth = kDefaultMarkerWidth;
  std::uint32_t background = kDefaultBackground;  // 0xRRGGBB
  double blur = kDefaultBlur;
  double noise = kDefaultNoise;
  double gradient = kDefaultGradient;
  int supersample = kDefaultSupersample;
  std::uint32_t seed = kDefaultSeed;
  bool live = true;
  bool stamp = true;
};

}  // namespace sim
