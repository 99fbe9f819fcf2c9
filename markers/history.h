// The frame-to-frame memory of detected markers (the history of
// arDetectMarker): remembered ids and confidences are taken over by weaker
// re-detections, and markers that vanish stay listed for two more calls.
#pragma once

#include <array>

#include "markers/config.h"
#include "markers/marker_info.h"

namespace markers {

class History {
 public:
  // Step 4 of a detection: a current marker at about the same place and
  // size as a remembered one, with a lower confidence, takes over its id and
  // confidence; its direction is re-derived from the remembered corners.
  void takeOver(MarkerInfo* markers, int count) const;
  // Ages every entry and forgets those that have lived their calls.
  void age();
  // Remembers each identified marker (id >= 0), replacing the entry of its id.
  void store(const MarkerInfo* markers, int count);
  // Appends to `list` (holding `count` of `capacity` records) every
  // remembered marker that no listed marker matches; returns the new count.
  int carryOver(MarkerInfo* list, int count, int capacity) const;
  // Forgets the markers remembered under `id`, whose pattern slot was freed:
  // a pattern loaded into that slot later is another pattern.
  void forget(int id);

  int size() const { return size_; }

 private:
  struct Entry {
    MarkerInfo record;
    int age = 0;
  };
  // One entry per pattern slot: ids are unique in the table.
  std::array<Entry, config::kHistoryCapacity> entries_{};
  int size_ = 0;
};

// True when `current` lies at about the place and size of `remembered`:
// area ratio in [0.7, 1.43] and squared centre distance per pixel of area
// below 0.5. Writes that ratio to `rho`.
bool sameMarker(const MarkerInfo& remembered, const MarkerInfo& current, double& rho);

// The rotation k (0..3) of `current`'s corners that best matches
// `remembered`'s, or -1 when no sum of squared distances is below 1e8.
int cornerRotation(const MarkerInfo& remembered, const MarkerInfo& current);

}  // namespace markers
