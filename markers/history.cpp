/*
 * Matches remembered markers with a current detection list by area and centroid distance. Both
 * takeOver and carryOver pair records through sameMarker, the first to lend id and confidence to a
 * weaker detection, the second to append those without a counterpart. The live entries fill the
 * first size_ places of the table, and removals close the gaps in order.
 */
#include "markers/history.h"

namespace markers {

bool sameMarker(const MarkerInfo& remembered, const MarkerInfo& current, double& rho) {
  // Both ratios below divide by this area; rho stays unwritten on this exit and on the next.
  if (current.area <= 0) return false;
  const double ratio = static_cast<double>(remembered.area) / current.area;
  if (ratio < config::kHistoryMinAreaRatio || ratio > config::kHistoryMaxAreaRatio) return false;
  const double dx = current.pos[0] - remembered.pos[0];
  const double dy = current.pos[1] - remembered.pos[1];
  rho = (dx * dx + dy * dy) / current.area;
  return rho < config::kHistoryMaxDistanceRatio;
}

int cornerRotation(const MarkerInfo& remembered, const MarkerInfo& current) {
  int best = -1;
  double bestSum = config::kHistoryCornerBound;
  for (int k = 0; k < 4; ++k) {
    double sum = 0.0;
    for (int q = 0; q < 4; ++q) {
      const double dx = remembered.vertex[q][0] - current.vertex[(k + q) % 4][0];
      const double dy = remembered.vertex[q][1] - current.vertex[(k + q) % 4][1];
      sum += dx * dx + dy * dy;
    }
    if (sum < bestSum) {
      bestSum = sum;
      best = k;
    }
  }
  return best;
}

void History::takeOver(MarkerInfo* markers, int count) const {
  for (int e = 0; e < size_; ++e) {
    const MarkerInfo& remembered = entries_[e].record;
    int match = -1;
    double bestRho = config::kHistoryDistanceStart;
    for (int j = 0; j < count; ++j) {
      double rho;
      // rho is read only once sameMarker has returned true and so written it; on a tie the earlier
      // marker stays.
      if (sameMarker(remembered, markers[j], rho) && rho < bestRho) {
        bestRho = rho;
        match = j;
      }
    }
    // When two entries pick the same marker, the later one faces the confidence already raised, so
    // the highest ends up kept.
    if (match < 0 || !(markers[match].cf < remembered.cf)) continue;
    MarkerInfo& current = markers[match];
    current.cf = remembered.cf;
    current.id = remembered.id;
    // ARToolKit leaves -1 when no rotation is close; the record keeps its
    // own direction then.
    const int k = cornerRotation(remembered, current);
    // Remembered corner q is current corner q + k, so dir shifts back by k; dir 1 with k 3 gives
    // (1 - 3 + 4) % 4 = 2.
    if (k >= 0) current.dir = (remembered.dir - k + 4) % 4;
  }
}

void History::age() {
  int kept = 0;
  for (int e = 0; e < size_; ++e) {
    if (++entries_[e].age > config::kHistoryLifetime) continue;
    // kept never exceeds e, so no unread entry is overwritten.
    entries_[kept++] = entries_[e];
  }
  size_ = kept;
}

void History::store(const MarkerInfo* markers, int count) {
  for (int j = 0; j < count; ++j) {
    if (markers[j].id < 0) continue;
    int e = 0;
    while (e < size_ && entries_[e].record.id != markers[j].id) ++e;
    if (e == size_) {
      // A full table drops new ids but still refreshes known ones.
      if (size_ == static_cast<int>(entries_.size())) continue;
      ++size_;
    }
    // The age restarts at 1; if an id occurs twice in the list, the later record wins.
    entries_[e] = {markers[j], 1};
  }
}

void History::forget(int id) {
  int kept = 0;
  for (int e = 0; e < size_; ++e) {
    if (entries_[e].record.id != id) entries_[kept++] = entries_[e];
  }
  size_ = kept;
}

int History::carryOver(MarkerInfo* list, int count, int capacity) const {
  for (int e = 0; e < size_ && count < capacity; ++e) {
    bool listed = false;
    for (int j = 0; j < count && !listed; ++j) {
      double rho;
      // count includes records appended here, so of two remembered markers that match each other
      // only the first is added.
      listed = sameMarker(entries_[e].record, list[j], rho);
    }
    if (!listed) list[count++] = entries_[e].record;
  }
  return count;
}

}  // namespace markers
