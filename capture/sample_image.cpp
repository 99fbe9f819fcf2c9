#include "capture/sample_image.h"

#include <cstring>
#include <new>

#include <gst/video/video.h>

namespace capture {
namespace {

class HeapPixels final : public CaptureImage::PixelStore {
 public:
  // A failed allocation leaves data() null instead of throwing; the caller must test it before
  // writing.
  explicit HeapPixels(std::size_t size) : bytes_(new (std::nothrow) std::uint8_t[size]) {}
  std::uint8_t* data() { return bytes_.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
};

// Pixels that belong to someone else (a stream's scratch).
class BorrowedPixels final : public CaptureImage::PixelStore {};

// A video frame mapped for reading; unmapped (and its buffer unreffed) with
// the store.
class MappedFrame final : public CaptureImage::PixelStore {
 public:
  // The result is remembered so that the destructor never unmaps a frame whose mapping failed.
  bool map(const GstVideoInfo& info, GstBuffer* buffer) {
    mapped_ = gst_video_frame_map(&frame_, &info, buffer, GST_MAP_READ);
    return mapped_;
  }
  ~MappedFrame() override {
    if (mapped_) gst_video_frame_unmap(&frame_);
  }
  // The offset is widened before multiplying, so a large frame cannot overflow int.
  const std::uint8_t* row(int y) const {
    return static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame_, 0)) +
           static_cast<std::ptrdiff_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, 0);
  }
  int stride() const { return GST_VIDEO_FRAME_PLANE_STRIDE(&frame_, 0); }

 private:
  GstVideoFrame frame_{};
  bool mapped_ = false;
};

// Whether the buffer's memory may live as long as the buffer does: system
// memory. A camera's pool memory mapped from the device (or a PipeWire
// stream's, which is wrapped as system memory and so passes here) goes
// once the pipeline stops, however long the buffer is held: an image that
// may outlive its pipeline (a grab, a stream's last frame) must then be a
// copy, which SampleSharing::kCopy asks for.
bool memoryOutlivesItsPipeline(GstBuffer* buffer) {
  const guint count = gst_buffer_n_memory(buffer);
  for (guint i = 0; i < count; ++i) {
    if (!gst_memory_is_type(gst_buffer_peek_memory(buffer, i), GST_ALLOCATOR_SYSMEM)) return false;
  }
  return count > 0;
}

}  // namespace

std::unique_ptr<CaptureImage> imageFromSample(GstSample* sample, ImageFormat format, Status* why,
                                              std::vector<std::uint8_t>* scratch, SampleSharing sharing) {
  Status ignored;
  if (!why) why = &ignored;
  *why = Status::UnsupportedFrame;
  if (!sample || (format != ImageFormat::Colour && format != ImageFormat::Grey)) return nullptr;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
      GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGB) {
    return nullptr;
  }
  const int width = GST_VIDEO_INFO_WIDTH(&info);
  const int height = GST_VIDEO_INFO_HEIGHT(&info);
  if (width <= 0 || height <= 0) return nullptr;

  auto frame = std::make_unique<MappedFrame>();
  if (!frame->map(info, buffer)) return nullptr;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;

  // Packed rows in memory of its own: the mapped sample already is the
  // colour image.
  if (sharing == SampleSharing::kShareSystemMemory && format == ImageFormat::Colour &&
      static_cast<std::size_t>(frame->stride()) == rowBytes && memoryOutlivesItsPipeline(buffer)) {
    const std::uint8_t* pixels = frame->row(0);
    *why = Status::Done;
    return std::make_unique<CaptureImage>(width, height, format, pixels, std::move(frame));
  }

  const std::size_t outRowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixelOf(format));
  const std::size_t outBytes = outRowBytes * static_cast<std::size_t>(height);
  std::unique_ptr<CaptureImage::PixelStore> store;
  std::uint8_t* out = nullptr;
  if (scratch != nullptr && format == ImageFormat::Grey) {
    try {
      scratch->resize(outBytes);
    } catch (const std::bad_alloc&) {
      *why = Status::OutOfMemory;
      return nullptr;
    }
    out = scratch->data();
    store = std::make_unique<BorrowedPixels>();
  } else {
    auto heap = std::make_unique<HeapPixels>(outBytes);
    if (!heap->data()) {
      *why = Status::OutOfMemory;
      return nullptr;
    }
    out = heap->data();
    store = std::move(heap);
  }
  const std::uint8_t* pixels = out;
  for (int y = 0; y < height; ++y, out += outRowBytes) {
    const std::uint8_t* in = frame->row(y);
    if (format == ImageFormat::Colour) {
      std::memcpy(out, in, rowBytes);  // drops the row padding
    } else {
      greyRow(in, out, static_cast<std::size_t>(width));
    }
  }
  *why = Status::Done;
  return std::make_unique<CaptureImage>(width, height, format, pixels, std::move(store));
}

}  // namespace capture
