/*
 * Checks how a marker's identity lasts from one call to the next. Records built by marker() are
 * stored in a History, and later lists show what comes back: takeOver lends a remembered id to a
 * less confident record already listed, while carryOver appends remembered records that nothing in
 * the list matches. The comparison of two records and of their corner order is tested separately,
 * as is the confidence floor, which works on plain records without a History.
 */
#include "markers/history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "markers/matching.h"

namespace markers {
namespace {

// Keeps centre, area and corners consistent, so a test can upset one of them alone. An area of
// 1000 gives a half side of about 15.8.
MarkerInfo marker(int id, double cf, int area, double x, double y, int dir = 0) {
  MarkerInfo m;
  m.id = id;
  m.cf = cf;
  m.area = area;
  m.pos[0] = x;
  m.pos[1] = y;
  m.dir = dir;
  // Corners of a square of the area's side around the centre, clockwise.
  const double h = 0.5 * std::sqrt(static_cast<double>(area));
  const double corners[4][2] = {{x + h, y + h}, {x - h, y + h}, {x - h, y - h}, {x + h, y - h}};
  for (int i = 0; i < 4; ++i) {
    m.vertex[i][0] = corners[i][0];
    m.vertex[i][1] = corners[i][1];
  }
  return m;
}

TEST(SameMarker, AreaRatioBoundsAreInclusiveAndDistanceIsStrict) {
  struct Case {
    int rememberedArea, currentArea;
    double dx;
    bool same;
  };
  // With dx at 0 only the area ratio decides; with equal areas only the distance does. There rho
  // is the squared distance over the area: 22 * 22 / 1000 = 0.484 still matches, 22.5 * 22.5 /
  // 1000 = 0.506 does not.
  const Case cases[] = {
      {700, 1000, 0.0, true},     // ratio 0.7
      {699, 1000, 0.0, false},    // 0.699
      {1430, 1000, 0.0, true},    // 1.43
      {1431, 1000, 0.0, false},   // 1.431
      {1000, 1000, 22.0, true},   // rho 0.484
      {1000, 1000, 22.5, false},  // rho 0.506
  };
  for (const Case& c : cases) {
    double rho = 0.0;
    EXPECT_EQ(sameMarker(marker(0, 1, c.rememberedArea, 100, 100), marker(0, 1, c.currentArea, 100 + c.dx, 100), rho),
              c.same)
        << c.rememberedArea << " " << c.currentArea << " " << c.dx;
  }
  double rho = 0.0;
  EXPECT_FALSE(sameMarker(marker(0, 1, 1000, 100, 100), marker(0, 1, 0, 100, 100), rho));
}

TEST(CornerRotation, FindsTheShiftOfTheCornerNumbering) {
  const MarkerInfo remembered = marker(3, 0.9, 1000, 100, 100);
  for (int k = 0; k < 4; ++k) {
    MarkerInfo current = remembered;
    for (int q = 0; q < 4; ++q) {
      // Remembered corner q lands at index (k + q) % 4: for k = 1, corner 0 moves to 1 and corner
      // 3 wraps to 0. The 0.5 offset rules out a test for exact equality.
      current.vertex[(k + q) % 4][0] = remembered.vertex[q][0] + 0.5;
      current.vertex[(k + q) % 4][1] = remembered.vertex[q][1];
    }
    EXPECT_EQ(cornerRotation(remembered, current), k);
  }
  MarkerInfo far = remembered;
  for (auto& v : far.vertex) v[0] += 1e5;
  EXPECT_EQ(cornerRotation(remembered, far), -1);
}

TEST(History, TakeoverNeedsALowerConfidenceAndKeepsOwnDirWhenCornersAreFar) {
  History history;
  const MarkerInfo remembered = marker(4, 0.8, 1000, 100, 100, 1);
  history.store(&remembered, 1);

  MarkerInfo stronger = marker(-1, 0.9, 1000, 101, 100, 3);
  history.takeOver(&stronger, 1);
  EXPECT_EQ(stronger.id, -1);
  EXPECT_EQ(stronger.cf, 0.9);

  MarkerInfo weaker = marker(-1, 0.3, 1000, 101, 100, 3);
  history.takeOver(&weaker, 1);
  EXPECT_EQ(weaker.id, 4);
  EXPECT_EQ(weaker.cf, 0.8);
  EXPECT_EQ(weaker.dir, 1);  // same corner numbering: the remembered dir

  // Corners far from the remembered ones (a degenerate fit): ARToolKit sets
  // dir -1, the record keeps its own.
  MarkerInfo farCorners = marker(-1, 0.3, 1000, 101, 100, 2);
  for (auto& v : farCorners.vertex) v[1] += 1e5;
  history.takeOver(&farCorners, 1);
  EXPECT_EQ(farCorners.id, 4);
  EXPECT_EQ(farCorners.dir, 2);
}

TEST(History, TakeoverPicksTheClosestCandidate) {
  History history;
  const MarkerInfo remembered = marker(2, 0.9, 1000, 100, 100);
  history.store(&remembered, 1);
  MarkerInfo current[3] = {marker(-1, 0.1, 1000, 110, 100), marker(-1, 0.1, 1000, 103, 100),
                           marker(-1, 0.1, 1000, 97, 100)};
  // One entry goes to one record. The centres are 10, 3 and 3 pixels away, and the tie goes to the
  // lower index.
  history.takeOver(current, 3);
  EXPECT_EQ(current[0].id, -1);
  EXPECT_EQ(current[1].id, 2);  // first of the two closest
  EXPECT_EQ(current[2].id, -1);
}

TEST(History, EntriesLiveThreeCallsAndStoringRenews) {
  History history;
  const MarkerInfo m = marker(0, 0.9, 1000, 100, 100);
  history.store(&m, 1);
  for (int call = 0; call < 2; ++call) {
    history.age();
    EXPECT_EQ(history.size(), 1);
  }
  // Two calls have passed, so without renewal the next age() would drop the entry. Surviving two
  // more shows that its count started again.
  history.store(&m, 1);  // renewed
  history.age();
  history.age();
  EXPECT_EQ(history.size(), 1);
  history.age();
  EXPECT_EQ(history.size(), 0);
}

TEST(History, OneEntryPerIdAndRoomForEverySlot) {
  History history;
  std::vector<MarkerInfo> records;
  // Ids run from 0 to 49 and then from 0 to 9 again, so 60 records give 50 entries. Record 50 has
  // id 0 and x = 1500, and it takes over the first entry's place in the order.
  for (int id = 0; id < 60; ++id) records.push_back(marker(id % 50, 0.9, 1000, 30.0 * id, 100));
  records.push_back(marker(-1, 0.9, 1000, 0, 0));  // unidentified: not stored
  history.store(records.data(), static_cast<int>(records.size()));
  EXPECT_EQ(history.size(), 50);

  // Nothing current: every entry is carried over, bounded by the list.
  std::vector<MarkerInfo> list(80);
  EXPECT_EQ(history.carryOver(list.data(), 0, 80), 50);
  // A later record with the same id replaced the earlier one.
  EXPECT_EQ(list[0].pos[0], 30.0 * 50);
  EXPECT_EQ(history.carryOver(list.data(), 0, 20), 20);
  std::vector<MarkerInfo> unrelated(80);  // records elsewhere
  // 75 places are taken and 80 allowed, so 5 entries fit. The result is the new length of the
  // list, not the number added.
  EXPECT_EQ(history.carryOver(unrelated.data(), 75, 80), 80);
}

TEST(History, CarryOverSkipsEntriesThatAListedMarkerMatches) {
  History history;
  const MarkerInfo remembered[2] = {marker(0, 0.9, 1000, 100, 100), marker(1, 0.9, 1000, 200, 100)};
  history.store(remembered, 2);
  MarkerInfo list[4] = {marker(-1, 0.2, 1000, 101, 100)};  // unidentified, at marker 0's place
  // The listed marker's missing id does not matter: entry 0 is held back by the match alone, and
  // entry 1 lands right behind the listed record.
  EXPECT_EQ(history.carryOver(list, 1, 4), 2);
  EXPECT_EQ(list[1].id, 1);
}

TEST(History, CarryOverLooksAtTheListAsItGrows) {
  // Two remembered markers at one place (the square was identified as
  // pattern 0, then as pattern 1): the copy of the first, once appended,
  // matches the second, which stays out.
  History history;
  const MarkerInfo asZero = marker(0, 0.9, 1000, 100, 100);
  const MarkerInfo asOne = marker(1, 0.9, 1010, 101, 100);
  history.store(&asZero, 1);
  history.age();
  history.store(&asOne, 1);
  ASSERT_EQ(history.size(), 2);
  MarkerInfo list[4];
  EXPECT_EQ(history.carryOver(list, 0, 4), 1);
  EXPECT_EQ(list[0].id, 0);
}

TEST(History, ForgettingAnIdKeepsTheOthersInOrder) {
  History history;
  const MarkerInfo remembered[3] = {marker(0, 0.9, 1000, 100, 100), marker(1, 0.9, 1000, 200, 100),
                                    marker(2, 0.9, 1000, 300, 100)};
  history.store(remembered, 3);
  history.forget(1);
  history.forget(7);  // nothing remembered under it
  ASSERT_EQ(history.size(), 2);
  MarkerInfo list[4];
  ASSERT_EQ(history.carryOver(list, 0, 4), 2);
  EXPECT_EQ(list[0].id, 0);
  EXPECT_EQ(list[1].id, 2);
  // This lies 1 pixel from where marker 1 was and about 100 from the other two, so only the
  // forgotten entry could have matched.
  MarkerInfo weak = marker(-1, 0.2, 1000, 201, 100);
  history.takeOver(&weak, 1);
  EXPECT_EQ(weak.id, -1) << "a forgotten marker lends no id";
}

TEST(ConfidenceFloor, BelowHalfLosesItsId) {
  MarkerInfo m[4] = {marker(3, 0.5, 1000, 0, 0), marker(3, 0.49999999, 1000, 0, 0), marker(0, -1.0, 1000, 0, 0, 0),
                     marker(7, 0.97, 1000, 0, 0, 2)};
  // The limit 0.5 itself passes. Below it the id is cleared but cf stays readable, and id 0 counts
  // as a real id that can be lost.
  applyConfidenceFloor(m, 4);
  EXPECT_EQ(m[0].id, 3);
  EXPECT_EQ(m[1].id, -1);
  EXPECT_EQ(m[1].cf, 0.49999999);
  EXPECT_EQ(m[2].id, -1);
  EXPECT_EQ(m[2].dir, 0);
  EXPECT_EQ(m[3].id, 7);
}

}  // namespace
}  // namespace markers
