// The frame stamp of the virtual marker-scene camera: the frame number drawn
// into the top-left corner of each picture as a row of black and white
// blocks, so that a host that only sees pixels knows which frame (and which
// line of the truth file) it is looking at.
//
// Layout: kBits blocks of kBlock x kBlock pixels from (0, 0) to the right;
// block b is black for a 1 bit. Bits 0..23 hold the frame number, least
// significant first; bits 24..31 a check byte, so that a picture without a
// stamp is not read as one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace sim::scene_stamp {

inline constexpr int kBits = 32;
inline constexpr int kFrameBits = 24;
inline constexpr int kBlock = 4;               // pixels per side of one block
inline constexpr int kWidth = kBits * kBlock;  // 128 pixels
inline constexpr int kHeight = kBlock;         // 4 pixels
inline constexpr std::uint32_t kFrameMask = (1u << kFrameBits) - 1;
// A block reads as black below the first grey level and as white above the
// second; anything between is no stamp. Stamps are drawn pure black and
// white after blur and noise, so a picture from a real camera, which rarely
// shows 32 such blocks in a row with the right check byte, is not taken for
// a stamped one.
inline constexpr int kBlackBelow = 64;
inline constexpr int kWhiteAbove = 191;

inline std::uint32_t checkByte(std::uint32_t frame) {
  const std::uint32_t f = frame & kFrameMask;
  return ((f ^ (f >> 8) ^ (f >> 16)) & 0xffu) ^ 0x5au;
}

// The 32 bits drawn for a frame number (taken modulo 2^24).
inline std::uint32_t encode(std::uint32_t frame) { return (frame & kFrameMask) | (checkByte(frame) << kFrameBits); }

// The frame number of a stamp read as one grey level per block (taken at
// the block's centre, pixel (b * kBlock + kBlock / 2, kBlock / 2)); nullopt
// when a block is neither black nor white or the check byte does not agree.
inline std::optional<std::uint32_t> decode(const std::array<int, kBits>& levels) {
  std::uint32_t word = 0;
  for (int b = 0; b < kBits; ++b) {
    if (levels[b] < kBlackBelow) {
      word |= 1u << b;
    } else if (levels[b] <= kWhiteAbove) {
      return std::nullopt;
    }
  }
  const std::uint32_t frame = word & kFrameMask;
  if ((word >> kFrameBits) != checkByte(frame)) return std::nullopt;
  return frame;
}

// Centre pixel of block b, where a reader samples it.
inline constexpr int blockCentreX(int b) { return b * kBlock + kBlock / 2; }
inline constexpr int blockCentreY() { return kBlock / 2; }

}  // namespace sim::scene_stamp
