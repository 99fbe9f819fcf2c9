/* UnityTobrel: camera capture, frame read-out and square-marker tracking for
 * Unity and other C, C# or Python hosts.
 *
 * Rules for every export below:
 * - Calls: from any thread at any time (a Unity script's, a C# task's).
 *   The calls that capture, set up or track run one at a time: a call waits
 *   for another thread's, at most as long as a grab may take (22 s), and
 *   otherwise fails with its failure value. The read-outs, tobrelFrameCount
 *   and tobrelStreamState run beside them. The library's own threads live
 *   inside its capture engine and never call into the host.
 * - Failures are return values only: a bool false, -1 from a count, or a
 *   read-out that writes nothing. A refused or failed call leaves every
 *   output array untouched unless its comment says otherwise. Nothing is
 *   printed and no exception leaves the library (GST_DEBUG=tobrel*:4 shows
 *   why a camera was skipped or a pipeline failed).
 * - Arrays belong to the host, which passes them for the length of the call
 *   only (the library keeps no pointer to them). The library cannot know an
 *   array's length: each comment gives the length the call writes or reads,
 *   and a shorter array is the host's fault. A null pointer is refused.
 * - Text is UTF-8 both ways, on Windows too: device names and mode
 *   descriptions come cut to at most 255 bytes and ended by a 0 byte in the
 *   host's buffer of 256 bytes; paths go in as 0-terminated UTF-8 (not in
 *   the ANSI code page, as .NET marshals a string by default on Windows) and
 *   name regular files only (a folder, a FIFO or a device is refused at
 *   once).
 * - Pixel coordinates: x is the column from the left, y the row from the
 *   top, in pixels of the frame (the mode's size) unless stated.
 * - The variables the library reads (TOBREL_VIRTUAL_CAMERAS,
 *   TOBREL_DATA_DIR) are read from the process's Unicode environment, which
 *   SetEnvironmentVariableW (C#'s Environment.SetEnvironmentVariable) sets.
 * - bool is one byte: 1 true, 0 false. Every export uses the C calling
 *   convention and an undecorated name.
 * - Loading on Windows: by the DLL's full path, so that Windows looks for
 *   its imports in its own folder first, as Unity's Mono does:
 *   LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH), or with
 *   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS. A
 *   plain LoadLibrary of the full path from another folder fails (error 126)
 *   unless that folder is on the DLL search path. The library never changes
 *   the process's DLL search path, environment or working directory. */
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
/* Makes and starts the capture engine and lists the cameras: the system's,
 * then the virtual ones named in the environment variable
 * TOBREL_VIRTUAL_CAMERAS. False, with no engine, when there is none. An
 * engine left from an earlier init is shut down first. */
UNITYTOBREL_API bool UNITYTOBREL_CALL init(void);
/* Stops a stream, disconnects the camera, destroys the engine, frees the
 * frame buffer and the grabbed image, and tears the tracker down as
 * cleanupARToolkit does, forgetting the last results too and setting the
 * tracking mode back to exact: the next run starts as the first did. Safe to
 * call at any time, also twice. */
UNITYTOBREL_API void UNITYTOBREL_CALL release(void);

/* ---- Capture control: devices and modes ---- */
/* The number of cameras (0 or more), or -1 without an engine (before init,
 * or after a count or connect that failed: that failure destroys the
 * engine; call init again). */
UNITYTOBREL_API int UNITYTOBREL_CALL nrOfDevices(void);
/* Writes the name of camera `device` (0 to count - 1; index 0 is the camera
 * listed last) into `name`, 256 bytes, UTF-8. False for an index out of
 * range or no engine; `name` is then untouched. */
UNITYTOBREL_API bool UNITYTOBREL_CALL getDeviceInfo(int device, char* name);
/* Connects camera `device`, replacing a connected one (whose stream ends as
 * stopVideoStream ends it), and applies its mode 0; writes that mode's width
 * and height into `size` (2 ints). A camera that
 * cannot be connected makes it false and destroys the engine (call init
 * again); `size` is untouched on failure. */
UNITYTOBREL_API bool UNITYTOBREL_CALL connectToDevice(int device, int* size);
/* The connected camera's number of modes; 0 with no camera connected, -1
 * on failure (the engine is then destroyed: call init again). */
UNITYTOBREL_API int UNITYTOBREL_CALL nrOfSupportedModes(void);
/* Writes mode `mode` (0 to count - 1) of the connected camera as text,
 * "640 x 480, 30 Hz", into `text`, 256 bytes. False for an index out of
 * range or no camera connected; `text` is then untouched. */
UNITYTOBREL_API bool UNITYTOBREL_CALL getModeInfo(int mode, char* text);
/* Writes mode `mode`'s width, height (pixels) and frames per second (0: the
 * source's own rate) into `data` (3 ints). False as getModeInfo. */
UNITYTOBREL_API bool UNITYTOBREL_CALL getModeData(int mode, int* data);
/* Applies mode `mode` and writes its width and height into `size` (2 ints):
 * the frame size of the next grab or stream. Refused (false, nothing
 * changes) while a stream runs (stop it, apply the mode, start again, and
 * set the tracker up again for the new size), for an index out of range
 * and with no camera connected. */
UNITYTOBREL_API bool UNITYTOBREL_CALL setMode(int mode, int* size);
/* Ends a running stream as stopVideoStream does (not streaming, no frame,
 * no frame count), then disconnects the camera; true also when none was
 * connected, false without an engine. The frame size stays. connectToDevice
 * ends a stream the same way. */
UNITYTOBREL_API bool UNITYTOBREL_CALL disconnectFromDevice(void);

/* ---- Capture control: frames ---- */
/* Grabs one frame, colour (non-zero) or grey (0), into the grabbed image,
 * which getPixel reads while no stream runs. Blocks for at most 10 seconds.
 * Refused while a stream runs. The previous grabbed image is dropped first:
 * a failed grab leaves none. */
UNITYTOBREL_API bool UNITYTOBREL_CALL grabImage(int colour);
/* Starts streaming frames of the applied mode into the frame buffer, colour
 * (non-zero: 3 bytes a pixel, red, green, blue) or grey (0: 1 byte a pixel),
 * ending a stream that still runs. Returns without waiting for a frame:
 * read-outs and detections write nothing and refuse until the first frame
 * arrives (tobrelFrameCount tells). A start that fails leaves the last frame
 * readable. The stream keeps running when its source ends (a clip played
 * out, a camera unplugged): the last frame stays readable until
 * stopVideoStream. A camera that sends no frame within 10 seconds of the
 * start has failed (tobrelStreamState). */
UNITYTOBREL_API bool UNITYTOBREL_CALL startVideoStream(int colour);
/* Stops the stream and frees the frame buffer; no frame is written after
 * it returns. The tracker stays set up. */
UNITYTOBREL_API void UNITYTOBREL_CALL stopVideoStream(void);

/* ---- Frame read-out ----
 * Floats are bytes times 0.003921568859368563 (the float nearest 1/255), so
 * 255 gives exactly 1.0. Each read-out reads the stream's latest whole frame
 * (getPixel also the grabbed image) and writes nothing without a frame, for
 * a pixel or rectangle not wholly inside it, or for a frame of the wrong
 * kind (the rectangles and fills need a colour stream). */
/* Pixel (x, y) as red, green, blue floats from 0 to 1 into `rgb` (3 floats;
 * a grey frame's value three times): the stream's frame while streaming,
 * else the grabbed image. */
UNITYTOBREL_API void UNITYTOBREL_CALL getPixel(int x, int y, float* rgb);
/* The width x height rectangle at (x, y) of a colour stream as red, green,
 * blue floats, top row first: `out` holds 3 x width x height floats. */
UNITYTOBREL_API void UNITYTOBREL_CALL getPixels(int x, int y, int width, int height, float* out);
/* The same rectangle as red, green, blue bytes: 3 x width x height bytes. */
UNITYTOBREL_API void UNITYTOBREL_CALL getPixelsInBytes(int x, int y, int width, int height, unsigned char* out);
/* The whole colour frame into a texture's colour array: 4 floats (red,
 * green, blue, alpha) a colour, frame row r at colour r x destWidth, top row
 * first. Alpha is never written. With destWidth above the frame's width the
 * colours beyond each row are untouched; below it the rows overlap. The
 * array holds 4 x ((frameHeight - 1) x destWidth + frameWidth) floats at
 * least; destWidth must be 1 or more. */
UNITYTOBREL_API void UNITYTOBREL_CALL updateVideoImageColors(int destWidth, float* colours);
/* The left and right halves of a side-by-side stereo colour frame, each
 * frameWidth / 2 columns (an odd width's last column goes nowhere), into two
 * colour arrays of 4 x frameHeight x (frameWidth / 2) floats; alpha is never
 * written. */
UNITYTOBREL_API void UNITYTOBREL_CALL updateVideoImageColors2(float* leftColours, float* rightColours);

/* ---- Marker tracking ---- */
/* Sets the tracker up: reads the ARToolKit 2.x camera file `paramFile`,
 * scales it to the working size width x height (by the width ratio only, so
 * use a file made for the frame's aspect ratio) and makes the working
 * images. Needs a started stream (startVideoStream, not necessarily a frame
 * yet). False, with nothing changed, when no stream is started, the tracker
 * is already set up (cleanupARToolkit first), the size is outside 1 to
 * 16384 a side or above 4096 x 4096 pixels, or the file is refused (not a
 * regular file, shorter than a record, ARToolKit 5's longer records, or a
 * record that cannot give a pose). The fixed path (detectPatterns) then
 * needs a grey stream whose frames have the working size; the adaptive path
 * scales a colour stream of the frame size at set-up to the working size. */
UNITYTOBREL_API bool UNITYTOBREL_CALL initARToolkit(const char* paramFile, int width, int height);
/* Loads an ARToolKit pattern file into the lowest free of 50 slots. Pattern
 * ids are the slots: 0, 1, 2, ... in load order since start or the last
 * cleanupARToolkit (loading the same file twice takes two ids). Works before
 * and after initARToolkit. False, taking no slot, for a file that is
 * refused (not a regular file, fewer than 3072 whole numbers within its
 * first 64 KiB, a value beyond +-10000) or with every slot taken. */
UNITYTOBREL_API bool UNITYTOBREL_CALL loadPattern(const char* patternFile);
/* Frees the working images and every pattern, and forgets the markers
 * remembered under their ids. The last detection's results stay readable.
 * Safe to call at any time, also twice. */
UNITYTOBREL_API void UNITYTOBREL_CALL cleanupARToolkit(void);
/* Detects markers in the current grey frame with a fixed threshold (0 to
 * 255: a pixel at or below it is dark). Needs a loaded pattern, the tracker
 * set up and a grey stream whose frame has the working size. Returns the
 * number of markers listed (this frame's, then those remembered from the
 * last few detections under their ids), or -1: refused (nothing changes,
 * the previous results stay) or the detector failed (an image too noisy to
 * label; the results then read as none). */
UNITYTOBREL_API int UNITYTOBREL_CALL detectPatterns(int threshold);
/* Detects markers after an adaptive threshold: the colour frame scaled to
 * the working size, made grey and thresholded against the mean (method 0)
 * or the Gaussian-weighted mean (1) of a blockSize x blockSize neighbourhood
 * (odd, 3 to 46339) minus `constant`; another block size or method is
 * refused. inverted: a one-byte flag in a 32-bit slot; only the low byte
 * counts (not 0: light markers on a dark ground); taken as an int so that
 * the bytes above it are never read. Needs a loaded
 * pattern, the tracker set up and a colour stream of the frame size at
 * set-up. Returns as detectPatterns. */
UNITYTOBREL_API int UNITYTOBREL_CALL detectPatternsUsingAdaptiveThreshold(int blockSize, float constant, int method,
                                                                          int inverted);
/* The last detection's markers of pattern `patternId` (-1: squares that
 * matched no pattern) whose confidence is above minConfidence, in list
 * order, at most maxResults of them; returns how many were written (0 when
 * none, or with no usable detection). For the k-th one:
 * - confidences[k] (1 double each): the pattern's correlation, at most 1;
 * - positions[3k..3k+2] (3 floats each): (-1.5 tx, -1.5 ty, tz) of the
 *   marker-to-camera translation in the unit of patternWidth (the marker's
 *   black square's side, e.g. millimetres): the camera looks along +z, x to
 *   the right, y down;
 * - rotations[4k..4k+3] (4 floats each): (qx, qy, -qz, qw), the tracker's
 *   quaternion of the marker's rotation with its third element negated,
 *   scalar last;
 * - centres[2k..2k+1] (2 floats each) and corners[8k..8k+7] (4 corners of 2
 *   floats each, corner 0 first, in the detector's order): pixels of the
 *   working size, the centre as observed, the corners with the lens's
 *   distortion removed (the camera file's model);
 * A marker whose pose cannot be found still counts, with its confidence,
 * centre and corners, and position (0, 0, 0) and rotation (0, 0, 0, 1); one
 * with a number that is not finite as a float is left out (not counted, the
 * markers after it take its place).
 * Every array must hold maxResults entries. `ignored` is not read. */
UNITYTOBREL_API int UNITYTOBREL_CALL getDetectionResultsByID(int patternId, double minConfidence, int maxResults,
                                                             float patternWidth, int ignored, double* confidences,
                                                             float* positions, float* rotations, float* centres,
                                                             float* corners);
/* The last adaptive threshold image as colours: 4 floats a pixel of the
 * working size (workWidth x workHeight colours), 1.0 for light and 0.375
 * for dark in red, green and blue, alpha never written, turned half a turn
 * (the last pixel first). Clear (all dark) until the first adaptive
 * detection. Returns 1, or 0 (nothing written) without a colour stream or
 * set-up. */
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
 * poses; the markers remembered from earlier detections are forgotten, so
 * that no mode lists a marker the other placed. */
UNITYTOBREL_API bool UNITYTOBREL_CALL tobrelSetTrackingMode(int mode);
/* The current tracking mode. */
UNITYTOBREL_API int UNITYTOBREL_CALL tobrelTrackingMode(void);

/* Loads a board file: several markers printed at known places on one rigid
 * sheet, tracked as one pose. Its pattern paths are looked for beside the
 * board file first, then as written. Its patterns take slots among the 50
 * that loadPattern uses; a pattern already loaded (by loadPattern, another
 * entry or another board) shares its slot. Returns the board's id (0, 1, ...
 * in load order) or -1, nothing loaded (the reason in the tobrel-tracking
 * debug category). From then on every detectPatterns and
 * detectPatternsUsingAdaptiveThreshold also computes every board's pose, in
 * the tracking mode in force, from that frame's markers alone. Boards are
 * freed by cleanupARToolkit and release; their ids are then unknown. */
UNITYTOBREL_API int UNITYTOBREL_CALL tobrelLoadBoard(const char* configPath);
/* The last detection's result for a board. Returns the number of the board's
 * markers whose corners entered its fit (1 or more) when it was found, 0 when
 * it was not or the last detection failed (outputs untouched), -1 for an
 * unknown board. When found: error (1 double) the fit error (mean squared
 * corner distance, pixels squared); position (3 floats) and rotation (4
 * floats) the board-to-camera pose as getDetectionResultsByID gives a
 * marker's, position (-1.5 x, -1.5 y, z) in the board file's unit;
 * entriesUsed[i], for each of the board file's markers i below maxEntries,
 * 1 when that marker was used, else 0. A null output is not written. */
UNITYTOBREL_API int UNITYTOBREL_CALL tobrelGetBoardResult(int board, double* error, float* position, float* rotation,
                                                          int* entriesUsed, int maxEntries);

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
#define TOBREL_STREAM_FAILED 4     /* the source failed (unreadable, an error while reading, unplugged), ended before its first frame or sent none within 10 s */
UNITYTOBREL_API int UNITYTOBREL_CALL tobrelStreamState(void);

/* initARToolkit and loadPattern for the contents of a camera parameter file
 * or a pattern file held in memory (an asset a host loaded), byteCount bytes
 * at paramBytes or patternBytes: the same checks and refusals as for the
 * files, the same results. False for a null buffer or a negative count. */
UNITYTOBREL_API bool UNITYTOBREL_CALL tobrelInitARToolkitFromMemory(const unsigned char* paramBytes, int byteCount,
                                                                  int width, int height);
UNITYTOBREL_API bool UNITYTOBREL_CALL tobrelLoadPatternFromMemory(const unsigned char* patternBytes, int byteCount);

/* loadPattern and tobrelLoadPatternFromMemory that say which id the pattern
 * got: ids are slots, and a pattern that only boards use so far shares the
 * boards' slot instead of taking the lowest free one (loading it again takes
 * a slot of its own, as loadPattern does). Returns the id (0 to 49) for
 * getDetectionResultsByID, or -1 with nothing loaded: a null path or buffer,
 * a negative count, contents that are not a pattern file, or all 50 slots
 * in use. */
UNITYTOBREL_API int UNITYTOBREL_CALL tobrelLoadPatternId(const char* patternFile);
UNITYTOBREL_API int UNITYTOBREL_CALL tobrelLoadPatternIdFromMemory(const unsigned char* patternBytes, int byteCount);

#ifdef __cplusplus
}
#endif

#endif /* UNITYTOBREL_H */
