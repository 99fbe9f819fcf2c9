#include "plugin/frame_buffer.h"

#include <cstring>
#include <new>
#include <utility>

namespace tobrel {

void FrameBuffer::write(const capture::CaptureImage& image) {
  const int bytesPerPixel = image.bytesPerPixel();
  const std::size_t byteCount = image.byteCount();
  // A frame the kit lets us keep is swapped in instead of copied; what it
  // replaces is released after unlocking (declared before the lock).
  capture::CaptureImagePtr kept = image.weak_from_this().lock();
  Storage stale, released;
  std::unique_lock lock(mutex_);
  if (!fitsLocked(image)) return;
  // A new stream's first frame replaces the earlier stream's, in any format.
  if (stale_) stale = takeFrameLocked();
  if (hasFrameLocked() && bytesPerPixel_ != bytesPerPixel) return;
  if (kept) {
    released.bytes = std::move(bytes_);
    released.image = std::exchange(kept_, std::move(kept));
    bytesPerPixel_ = bytesPerPixel;
    countFrameLocked();
    return;
  }
  if (!bytes_) {
    // Allocated outside the mutex: a reader never waits longer than one copy.
    lock.unlock();
    std::unique_ptr<std::uint8_t[]> fresh(new (std::nothrow) std::uint8_t[byteCount]);
    if (!fresh) return;
    lock.lock();
    // The host or a kept frame changed the buffer meanwhile.
    if (bytes_ || !fitsLocked(image) || (hasFrameLocked() && bytesPerPixel_ != bytesPerPixel)) return;
    bytesPerPixel_ = bytesPerPixel;
    bytes_ = std::move(fresh);
    released.image = std::move(kept_);
  }
  std::memcpy(bytes_.get(), image.pixelData(), byteCount);
  countFrameLocked();
}

void FrameBuffer::applySize(int width, int height) {
  Storage freed;
  std::lock_guard lock(mutex_);
  if (width != width_ || height != height_) freed = takeFrameLocked();
  width_ = width;
  height_ = height;
}

void FrameBuffer::beginStream() {
  std::lock_guard lock(mutex_);
  stale_ = kept_ || bytes_;
  countBefore_ = count_;
  count_ = 0;
  sourceEndBefore_ = std::exchange(sourceEnd_, StreamState::None);
}

void FrameBuffer::commitStream() {
  Storage freed;
  std::lock_guard lock(mutex_);
  streaming_ = true;
  if (stale_) freed = takeFrameLocked();
}

void FrameBuffer::cancelStream() {
  std::lock_guard lock(mutex_);
  stale_ = false;
  count_ = countBefore_;
  sourceEnd_ = sourceEndBefore_;
}

void FrameBuffer::endStream() {
  Storage freed;
  std::lock_guard lock(mutex_);
  streaming_ = false;
  count_ = -1;
  sourceEnd_ = StreamState::None;
  freed = takeFrameLocked();
}

std::int64_t FrameBuffer::frameCount() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void FrameBuffer::noteSourceEnd(bool failed) {
  std::lock_guard lock(mutex_);
  if (count_ < 0) return;
  // A source that ends before its first frame (a decoder that gave up on
  // its file) never delivered: that is a failure to the host.
  sourceEnd_ = failed || count_ == 0 ? StreamState::Failed : StreamState::Ended;
}

StreamState FrameBuffer::streamState() const {
  std::lock_guard lock(mutex_);
  if (count_ < 0) return StreamState::None;
  if (sourceEnd_ != StreamState::None) return sourceEnd_;
  return count_ == 0 ? StreamState::Waiting : StreamState::Delivering;
}

FrameShape FrameBuffer::shape() const {
  std::lock_guard lock(mutex_);
  return {width_, height_, hasFrameLocked() ? bytesPerPixel_ : 0};
}

void FrameBuffer::setStreaming(bool streaming) {
  std::lock_guard lock(mutex_);
  streaming_ = streaming;
}

bool FrameBuffer::streaming() const {
  std::lock_guard lock(mutex_);
  return streaming_;
}

capture::CaptureImagePtr FrameBuffer::grabbedImage() const {
  std::lock_guard lock(mutex_);
  return grabbed_;
}

void FrameBuffer::setGrabbedImage(capture::CaptureImagePtr image) {
  // Declared before the lock so that the replaced image dies after unlocking.
  capture::CaptureImagePtr replaced;
  std::lock_guard lock(mutex_);
  replaced = std::exchange(grabbed_, std::move(image));
}

bool FrameBuffer::fitsLocked(const capture::CaptureImage& image) const {
  return image.width() == width_ && image.height() == height_;
}

FrameBuffer::Storage FrameBuffer::takeFrameLocked() {
  bytesPerPixel_ = 0;
  stale_ = false;
  return {std::move(bytes_), std::move(kept_)};
}

void FrameBuffer::countFrameLocked() {
  if (count_ >= 0) ++count_;
}

}  // namespace tobrel
