// CaptureImage: one frame of the capture kit in a requested ImageFormat.
//
// Rows run from the top of the picture down, each exactly width x
// bytesPerPixel bytes with no filler; colour pixels are red, green, blue.
// Images are reference counted through CaptureImagePtr; releaseImage gives
// one reference back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "capture/status.h"

namespace capture {

// The kit's image format codes.
enum class ImageFormat : int {
  Colour = 1,       // 3 bytes per pixel: red, green, blue
  FloatColour = 2,  // 12 bytes per pixel; never produced by this kit
  Grey = 3,         // 1 byte per pixel
};

constexpr int bytesPerPixelOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Colour: return 3;
    case ImageFormat::FloatColour: return 12;
    case ImageFormat::Grey: return 1;
  }
  return 0;
}

// Grey level of an RGB pixel: 0.3 R + 0.59 G + 0.11 B with the weights
// rounded to single precision (0.30000001, 0.58999997, 0.11), the sum taken
// exactly and truncated. Every weight is an integer multiple of 2^-27, so
// the exact sum is an integer sum scaled by 2^-27. The weights add up to just
// under 1: a neutral (n, n, n) gives n - 1 for n >= 1 and white gives 254.
namespace grey_weights {
inline constexpr int kShift = 27;
inline constexpr std::uint64_t kRed = static_cast<std::uint64_t>(double(0.3f) * (1 << kShift));
inline constexpr std::uint64_t kGreen = static_cast<std::uint64_t>(double(0.59f) * (1 << kShift));
inline constexpr std::uint64_t kBlue = static_cast<std::uint64_t>(double(0.11f) * (1 << kShift));
static_assert(double(kRed) == double(0.3f) * (1 << kShift), "0.3f is not a multiple of 2^-27");
static_assert(double(kGreen) == double(0.59f) * (1 << kShift), "0.59f is not a multiple of 2^-27");
static_assert(double(kBlue) == double(0.11f) * (1 << kShift), "0.11f is not a multiple of 2^-27");
}  // namespace grey_weights

constexpr std::uint8_t greyLevel(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  using namespace grey_weights;
  return static_cast<std::uint8_t>((kRed * red + kGreen * green + kBlue * blue) >> kShift);
}

// Grey levels of `count` RGB pixels, each as greyLevel gives it: the
// products come from tables of the three weights times every byte value,
// which leaves two additions and a shift per pixel.
void greyRow(const std::uint8_t* rgb, std::uint8_t* grey, std::size_t count);

// An image of the kit. One that a CaptureImagePtr owns hands out further
// references through weak_from_this(): a frame callback may keep such a
// frame past the call (see frame_callback.h).
class CaptureImage : public std::enable_shared_from_this<CaptureImage> {
 public:
  // Whatever keeps the pixel bytes alive (heap bytes, or a mapped sample).
  class PixelStore {
   public:
    virtual ~PixelStore() = default;
  };

  // `pixels` points into `store` and holds height rows of width x
  // bytesPerPixelOf(format) bytes.
  CaptureImage(int width, int height, ImageFormat format, const std::uint8_t* pixels,
               std::unique_ptr<PixelStore> store);
  CaptureImage(const CaptureImage&) = delete;
  CaptureImage& operator=(const CaptureImage&) = delete;
  ~CaptureImage();

  int width() const { return width_; }
  int height() const { return height_; }
  ImageFormat format() const { return format_; }
  int bytesPerPixel() const { return bytesPerPixelOf(format_); }
  // First byte of the top row; valid while the image lives.
  const std::uint8_t* pixelData() const { return pixels_; }
  std::size_t byteCount() const;

  // The channel values of pixel (x, y) as floats from 0 to 255: red, green,
  // blue, or the grey value three times. InvalidArgument for a null `rgb`,
  // IndexOutOfRange outside the image; nothing is written then.
  Status readPixel(int x, int y, float rgb[3]) const;

 private:
  int width_;
  int height_;
  ImageFormat format_;
  const std::uint8_t* pixels_;
  std::unique_ptr<PixelStore> store_;
};

// A counted reference to an image; the image is destroyed with its last one.
using CaptureImagePtr = std::shared_ptr<const CaptureImage>;

// Gives back the reference held by `image`, which becomes null (the image
// is destroyed when that was its last reference). A null handle:
// InvalidArgument and nothing else.
Status releaseImage(CaptureImagePtr& image);

// References held on the image; 0 for a null handle.
long referenceCount(const CaptureImagePtr& image);

}  // namespace capture
