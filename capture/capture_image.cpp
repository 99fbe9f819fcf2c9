/*
 * Turns RGB rows into grey ones through tables built at compile time, and implements an image that
 * pairs a raw pixel pointer with the store keeping those bytes alive. The size and index
 * arithmetic relies on rows packed without filler. Image handles are plain shared pointers, so
 * releasing and counting references act directly on them.
 */
#include "capture/capture_image.h"

#include <array>

namespace capture {
namespace {

// Each weight times every byte value, exact in 64 bits.
struct WeightTables {
  std::array<std::uint64_t, 256> red, green, blue;
};

constexpr WeightTables makeWeightTables() {
  WeightTables t{};
  for (std::uint64_t v = 0; v < 256; ++v) {
    t.red[v] = grey_weights::kRed * v;
    t.green[v] = grey_weights::kGreen * v;
    t.blue[v] = grey_weights::kBlue * v;
  }
  return t;
}

constexpr WeightTables kWeightTables = makeWeightTables();

}  // namespace

void greyRow(const std::uint8_t* rgb, std::uint8_t* grey, std::size_t count) {
  const WeightTables& t = kWeightTables;
  for (std::size_t x = 0; x < count; ++x, rgb += 3) {
    // The sum can come close to 255 * 2^27, about 3.4e10, which 32 bits cannot hold; after the
    // shift it is at most 254 and fits the byte.
    grey[x] = static_cast<std::uint8_t>((t.red[rgb[0]] + t.green[rgb[1]] + t.blue[rgb[2]]) >> grey_weights::kShift);
  }
}

CaptureImage::CaptureImage(int width, int height, ImageFormat format, const std::uint8_t* pixels,
                           std::unique_ptr<PixelStore> store)
    : width_(width), height_(height), format_(format), pixels_(pixels), store_(std::move(store)) {}

CaptureImage::~CaptureImage() = default;

std::size_t CaptureImage::byteCount() const {
  return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) *
         static_cast<std::size_t>(bytesPerPixel());
}

Status CaptureImage::readPixel(int x, int y, float rgb[3]) const {
  if (!rgb) return Status::InvalidArgument;
  if (!pixels_ || x < 0 || y < 0 || x >= width_ || y >= height_) return Status::IndexOutOfRange;
  // With a width of 4, pixel (1, 2) has index 2 * 4 + 1 = 9: bytes 27 to 29 of a colour image,
  // byte 9 of a grey one.
  const std::size_t index =
      static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  switch (format_) {
    case ImageFormat::Colour:
      for (int k = 0; k < 3; ++k) rgb[k] = pixels_[3 * index + static_cast<std::size_t>(k)];
      return Status::Done;
    case ImageFormat::Grey: rgb[0] = rgb[1] = rgb[2] = pixels_[index]; return Status::Done;
    case ImageFormat::FloatColour: break;
  }
  return Status::UnsupportedFrame;
}

Status releaseImage(CaptureImagePtr& image) {
  if (!image) return Status::InvalidArgument;
  image.reset();
  return Status::Done;
}

long referenceCount(const CaptureImagePtr& image) { return image.use_count(); }

}  // namespace capture
