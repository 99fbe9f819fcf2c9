/* UnityTobrel: camera capture, frame read-out and square-marker tracking for
 * Unity and other C, C# or Python hosts.
 *
 * Every function is called on the host's thread, one call at a time. Failures
 * are reported by the return value only: a bool 0, a count of -1, or a
 * read-out that writes nothing. Arrays belong to the host; the sizes each call
 * needs are given beside it. */
#ifndef UNITYTOBREL_H
#define UNITYTOBREL_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(UNITYTOBREL_BUILDING)
#define UNITYTOBREL_API __declspec(dllexport)
#else
#define UNITYTOBREL_API __declspec(dllimport)
#endif
#define UNITYTOBREL_CALL __cdecl
#else
#define UNITYTOBREL_API __attribute__((visibility("default")))
#define UNITYTOBREL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Capture control: lifecycle ---- */
/* Makes and starts the capture engine; 0 when no camera is present. */
UNITYTOBREL_API bool UNITYTOBREL_CALL init(void);
/* Stops streaming, disconnects and destroys the engine, frees the frame. */
UNITYTOBREL_API void UNITYTOBREL_CALL release(void);

/* ---- Capture control: devices and modes ---- */
UNITYTOBREL_API int UNITYTOBREL_CALL nrOfDevices(void);
/* name: 256 bytes. */
UNITYTOBREL_API bool UNITYTOBREL_CALL getDeviceInfo(int device, char* name);
/* size: two ints, width and height of mode 0. */
UNITYTOBREL_API bool UNITYTOBREL_CALL connectToDevice(int device, int* size);
UNITYTOBREL_API int UNITYTOBREL_CALL nrOfSupportedModes(void);
/* text: 256 bytes, "W x H, R Hz". */
UNITYTOBREL_API bool UNITYTOBREL_CALL getModeInfo(int mode, char* text);
/* data: three ints, width, height, frames per second. */
UNITYTOBREL_API bool UNITYTOBREL_CALL getModeData(int mode, int* data);
/* size: two ints. */
UNITYTOBREL_API bool UNITYTOBREL_CALL setMode(int mode, int* size);
UNITYTOBREL_API bool UNITYTOBREL_CALL disconnectFromDevice(void);

/* ---- Capture control: frames ---- */
/* colour: non-zero for colour, 0 for grey. */
UNITYTOBREL_API bool UNITYTOBREL_CALL grabImage(int colour);
UNITYTOBREL_API bool UNITYTOBREL_CALL startVideoStream(int colour);
UNITYTOBREL_API void UNITYTOBREL_CALL stopVideoStream(void);

/* ---- Frame read-out ---- */
/* rgb: three floats from 0 to 1. */
UNITYTOBREL_API void UNITYTOBREL_CALL getPixel(int x, int y, float* rgb);
/* out: 3 x width x height floats. */
UNITYTOBREL_API void UNITYTOBREL_CALL getPixels(int x, int y, int width, int height, float* out);
/* out: 3 x width x height bytes. */
UNITYTOBREL_API void UNITYTOBREL_CALL getPixelsInBytes(int x, int y, int width, int height, unsigned char* out);
/* colours: 4 floats (r, g, b, a) per colour, destWidth colours per row. */
UNITYTOBREL_API void UNITYTOBREL_CALL updateVideoImageColors(int destWidth, float* colours);
/* left, right: 4 x frameHeight x (frameWidth / 2) floats each. */
UNITYTOBREL_API void UNITYTOBREL_CALL updateVideoImageColors2(float* leftColours, float* rightColours);

/* ---- Marker tracking ---- */
UNITYTOBREL_API bool UNITYTOBREL_CALL initARToolkit(const char* paramFile, int width, int height);
UNITYTOBREL_API bool UNITYTOBREL_CALL loadPattern(const char* patternFile);
UNITYTOBREL_API void UNITYTOBREL_CALL cleanupARToolkit(void);
UNITYTOBREL_API int UNITYTOBREL_CALL detectPatterns(int threshold);
/* inverted: a one-byte flag in a 32-bit slot; only the low byte counts (not 0:
 * inverted). Taken as an int so that the bytes above it are never read. */
UNITYTOBREL_API int UNITYTOBREL_CALL detectPatternsUsingAdaptiveThreshold(int blockSize, float constant, int method,
                                                                          int inverted);
/* For up to maxResults markers of patternId: confidences (1 double each),
 * positions (3 floats), rotations (4 floats, quaternion x, y, z, w),
 * centres (2 floats) and corners (8 floats). `ignored` is not read. */
UNITYTOBREL_API int UNITYTOBREL_CALL getDetectionResultsByID(int patternId, double minConfidence, int maxResults,
                                                             float patternWidth, int ignored, double* confidences,
                                                             float* positions, float* rotations, float* centres,
                                                             float* corners);
/* colours: 4 floats per working-size pixel; the view is turned half a turn. */
UNITYTOBREL_API int UNITYTOBREL_CALL drawAdaptiveThresholdImage(float* colours);

/* ==== Extensions ==== */
/* Capabilities beyond the exports above, each named tobrel...: declared
 * here, defined in its subsystem's unit, with its C# declaration in
 * bindings/unity/Runtime/Core/UnityTobrel.cs. The library's version script
 * and the tests take the list of exports from this header. */

/* Caps the worker threads of the adaptive detection (OpenCV's thread pool,
 * which the library shares with anything else in the process using the same
 * OpenCV) at `count`: 1 runs it on the calling thread alone, 0 gives back
 * the default of one per processor core; a count above the processors the
 * process may use gives one per processor. Detection results are the same
 * for any count. Returns the threads in use after the call, or -1 (nothing
 * changed) for a count below 0 or above 1024. */
UNITYTOBREL_API int UNITYTOBREL_CALL tobrelSetWorkerThreads(int count);

/* The adaptive path's defaults, for a host without settings of its own: a
 * neighbourhood side of the working width / TOBREL_ADAPTIVE_BLOCK_DIVISOR,
 * made odd and at least TOBREL_ADAPTIVE_MIN_BLOCK_SIZE (81 at 640 pixels: wide
 * enough that the black border of a marker near the camera stays black), the
 * plain mean (method 0) minus TOBREL_ADAPTIVE_CONSTANT grey levels, dark
 * markers on a light ground. */
#define TOBREL_ADAPTIVE_BLOCK_DIVISOR 8
#define TOBREL_ADAPTIVE_MIN_BLOCK_SIZE 3
#define TOBREL_ADAPTIVE_CONSTANT 7

/* The tracking modes, numbered from 0 in the order of their names:
 * exact: ARToolKit's results; the mode at load and after release.
 * refined: the same markers, ids and confidences; sub-pixel corners and a
 *   pose solved in undistorted coordinates that does not flip between
 *   frames. */
#define TOBREL_TRACKING_EXACT 0
#define TOBREL_TRACKING_REFINED 1
#define TOBREL_TRACKING_MODE_COUNT 2
#define TOBREL_TRACKING_MODE_NAMES "exact", "refined"

/* Tracking mode of the next detections, one of the TOBREL_TRACKING_... modes.
 * Another value: false, nothing changes. Results already detected keep their
 * poses. */
UNITYTOBREL_API bool UNITYTOBREL_CALL tobrelSetTrackingMode(int mode);
/* The current tracking mode. */
UNITYTOBREL_API int UNITYTOBREL_CALL tobrelTrackingMode(void);

/* The frames written into the frame buffer since the last startVideoStream:
 * 0 before the first, -1 while no stream is started (before the first
 * startVideoStream, after stopVideoStream and release). It stops growing
 * when the source ends or fails: a host that draws faster than the camera
 * delivers skips its work while the count stays the same. */
UNITYTOBREL_API int64_t UNITYTOBREL_CALL tobrelFrameCount(void);

/* The state of the stream started last, one of the TOBREL_STREAM_ values
 * below. A source that ends or fails keeps the stream started (startVideoStream
 * succeeded, the last frame stays readable): this tells a host that looks
 * like a frozen camera from one that is merely slow. */
#define TOBREL_STREAM_NONE 0       /* no stream started, or stopped, or released */
#define TOBREL_STREAM_WAITING 1    /* started; the first frame has not come yet */
#define TOBREL_STREAM_DELIVERING 2 /* frames are coming */
#define TOBREL_STREAM_ENDED 3      /* the source came to its end (a clip played out) */
#define TOBREL_STREAM_FAILED 4     /* the source failed (unreadable, an error while reading, unplugged) or ended before its first frame */
UNITYTOBREL_API int UNITYTOBREL_CALL tobrelStreamState(void);

/* initARToolkit and loadPattern for the contents of a camera parameter file
 * or a pattern file held in memory (an asset a host loaded), byteCount bytes
 * at paramBytes or patternBytes: the same checks and refusals as for the
 * files, the same results. False for a null buffer or a negative count. */
UNITYTOBREL_API bool UNITYTOBREL_CALL tobrelInitARToolkitFromMemory(const unsigned char* paramBytes, int byteCount,
                                                                  int width, int height);
UNITYTOBREL_API bool UNITYTOBREL_CALL tobrelLoadPatternFromMemory(const unsigned char* patternBytes, int byteCount);

#ifdef __cplusplus
}
#endif

#endif /* UNITYTOBREL_H */
