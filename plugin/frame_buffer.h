// FrameBuffer: the latest streamed frame, the grabbed image and the
// streaming flag, all behind one mutex.
//
// Threads: the capture kit's streaming thread (and once per capture its
// watcher thread) calls write(); every other member is called from the
// host's threads, and any of them may run while another export runs. Every
// public member takes the mutex itself, so callers never hold it. It is held
// only to copy or to read pixels: nothing under it calls the capture engine
// or the host, allocates a frame, or destroys an image. Private helpers named
// ...Locked expect the mutex held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "capture/capture_image.h"

namespace tobrel {

// A read-only look at the current frame, valid only inside the read call
// that hands it out.
struct FrameView {
  const std::uint8_t* bytes = nullptr;  // height rows of width * bytesPerPixel
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;  // 3 colour (r, g, b), 1 grey
};

// The size of the mode applied last, and the bytes per pixel of the buffer
// (0 while there is no buffer).
// Where the stream started last stands; the values are the header's
// TOBREL_STREAM_ constants.
enum class StreamState : int { None = 0, Waiting = 1, Delivering = 2, Ended = 3, Failed = 4 };

struct FrameShape {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
};

class FrameBuffer {
 public:
  // Takes one streamed image as the current frame: keeps a reference to it
  // when the kit allows that (a colour frame), else copies it into a buffer
  // allocated at the first such frame. An image of another size or format
  // than the current frame's is not taken; a buffer that cannot be
  // allocated drops the frame.
  void write(const capture::CaptureImage& image);

  // Sets the size frames must have. A new size frees the buffer, whose size
  // was fixed by its first frame, so that the next frame allocates one of
  // the right size.
  void applySize(int width, int height);

  // A stream's frames, in three steps around the start of its capture.
  // beginStream, while no capture runs: the frame taken last becomes stale
  // (no read-out sees it, the next frame replaces it) and the count starts
  // again at 0, so that no frame of the new stream can be lost.
  // commitStream once the capture runs: streaming, and a stale frame freed.
  // cancelStream when it could not start: all as before beginStream.
  void beginStream();
  void commitStream();
  void cancelStream();
  // Not streaming, no frame (the size stays), and the count is -1 again.
  void endStream();
  // The frames taken since the last stream began: 0 before its first, -1
  // when no stream has begun (or it has ended).
  std::int64_t frameCount() const;
  // The running stream's source came to its end (failed false) or failed:
  // no frame follows until the next beginStream. The frame stays. An end
  // before the first frame counts as a failure.
  void noteSourceEnd(bool failed);
  // None without a stream, else Waiting, Delivering, Ended or Failed.
  StreamState streamState() const;

  FrameShape shape() const;

  void setStreaming(bool streaming);
  bool streaming() const;

  // The image of the last single grab; null when there is none.
  capture::CaptureImagePtr grabbedImage() const;
  // Replaces the grabbed image. The one replaced is destroyed (if that was
  // its last reference) outside the mutex.
  void setGrabbedImage(capture::CaptureImagePtr image);
  void releaseGrabbedImage() { setGrabbedImage(nullptr); }

  // Runs read(const FrameView&) with the current frame and returns true;
  // returns false without calling it when there is no frame.
  template <class Read>
  bool read(Read&& read) const {
    std::lock_guard lock(mutex_);
    if (!hasFrameLocked()) return false;
    read(viewLocked());
    return true;
  }

  // As read(), but only while a stream runs: the buffer then holds the
  // stream's latest frame.
  template <class Read>
  bool readStream(Read&& read) const {
    std::lock_guard lock(mutex_);
    if (!streaming_ || !hasFrameLocked()) return false;
    read(viewLocked());
    return true;
  }

  // The source of a single pixel: readGrab(const capture::CaptureImage&)
  // with the grabbed image while no stream runs, else readStream(const
  // FrameView&) with the stream's frame. Returns whether either ran.
  template <class ReadGrab, class ReadStream>
  bool readPixelSource(ReadGrab&& readGrab, ReadStream&& readStream) const {
    std::lock_guard lock(mutex_);
    if (grabbed_ && !streaming_) {
      readGrab(*grabbed_);
      return true;
    }
    if (!streaming_ || !hasFrameLocked()) return false;
    readStream(viewLocked());
    return true;
  }

 private:
  // The frame is a kept image of the kit's or the buffer's own copy.
  struct Storage {
    std::unique_ptr<std::uint8_t[]> bytes;
    capture::CaptureImagePtr image;
  };
  bool hasFrameLocked() const { return (kept_ || bytes_) && !stale_; }
  const std::uint8_t* pixelsLocked() const { return kept_ ? kept_->pixelData() : bytes_.get(); }
  FrameView viewLocked() const { return {pixelsLocked(), width_, height_, bytesPerPixel_}; }
  bool fitsLocked(const capture::CaptureImage& image) const;
  // Hands the frame out, so that the caller frees it after unlocking.
  Storage takeFrameLocked();
  void countFrameLocked();

  mutable std::mutex mutex_;
  std::unique_ptr<std::uint8_t[]> bytes_;  // the copy of the last frame that could not be kept
  capture::CaptureImagePtr kept_;          // or the last frame itself; both null: no frame
  int width_ = 0;                          // pixels, of the mode applied last
  int height_ = 0;
  int bytesPerPixel_ = 0;          // 0 exactly while there is no frame
  bool stale_ = false;             // the frame is an earlier stream's
  std::int64_t count_ = -1;        // frames taken since beginStream, -1 for no stream
  std::int64_t countBefore_ = -1;  // count_ before beginStream, for cancelStream
  // How the stream's source stopped delivering: None while it has not.
  StreamState sourceEnd_ = StreamState::None;
  StreamState sourceEndBefore_ = StreamState::None;  // for cancelStream
  bool streaming_ = false;
  capture::CaptureImagePtr grabbed_;
};

}  // namespace tobrel
