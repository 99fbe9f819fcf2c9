/*
 * Offers the scene renderer to GStreamer as a push source of RGB video. Properties are written to
 * State::settings under the object lock; start copies them into a fresh Run and loads the scene,
 * setCaps adds the size, rate and resized camera, and fill renders one numbered frame per buffer
 * until stop clears the Run. A property set during a run therefore takes effect at the next start,
 * except live, which also goes straight to the base class. The Run is used without a lock, so the
 * frame duration that latency queries need is kept beside it, under the lock.
 */
#include "sim/scene_source.h"

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <opencv2/core/mat.hpp>

#include "markers/camera_param.h"
#include "sim/scene_fault.h"
#include "sim/scene_frame.h"
#include "sim/scene_settings.h"

namespace sim {
namespace {

// Motion time base for a variable frame rate (0/1), frames per second.
constexpr double kFallbackRate = 30.0;
constexpr int kPreferredWidth = 640;
constexpr int kPreferredHeight = 480;
constexpr int kPreferredRate = 30;

// What one run (start to stop) works with.
struct Run {
  SceneSettings settings;  // copied at start
  SceneAssets assets;
  markers::CameraParam camera;  // the assets' camera changed to the negotiated size
  TruthFile truth;
  GstVideoInfo info{};
  // False until setCaps has filled info, rate and camera; fill refuses to work before that.
  bool negotiated = false;
  double rate = kFallbackRate;  // frames per second of the motion
  // Number of the next frame to make. New caps leave it alone; a new start sets it back to 0.
  guint64 frame = 0;
};

struct State {
  SceneSettings settings;                            // guarded by the object lock
  GstClockTime frameDuration = GST_CLOCK_TIME_NONE;  // of the negotiated rate; guarded by the object lock
  Run run;                                           // streaming thread, between start and stop
};

}  // namespace
}  // namespace sim

GST_DEBUG_CATEGORY_STATIC(tobrel_scene_source_debug);
#define GST_CAT_DEFAULT tobrel_scene_source_debug

// ---- The GObject ------------------------------------------------------------

extern "C" {

struct TobrelSceneSource {
  // Must stay the first member: GObject uses one pointer for this struct and its parents.
  GstPushSrc parent;
  // GObject instances are C structs: the state is made in instance init and
  // deleted in finalize.
  sim::State* state;
};

struct TobrelSceneSourceClass {
  GstPushSrcClass parent_class;
};

// Defines the type function and the parent class pointer that fixate, query and finalize call
// through. It expects the class_init and init functions further down under exactly these names.
G_DEFINE_TYPE(TobrelSceneSource, tobrel_scene_source, GST_TYPE_PUSH_SRC)

}  // extern "C"

namespace sim {
namespace {

// Ids start at 1 because GObject reserves 0. A new property needs an id here, a case in both
// setProperty and getProperty, and an install call in class_init.
enum Property : guint {
  kPropDataDir = 1,
  kPropCameraFile,
  kPropPatterns,
  kPropMarkers,
  kPropMarkerWidth,
  kPropBackground,
  kPropBlur,
  kPropNoise,
  kPropGradient,
  kPropSupersample,
  kPropSeed,
  kPropLive,
  kPropStamp,
  kPropTruthFile,
  kPropBoardFile,
};

// A cast without a type check, valid for pointers to this element because the parent struct comes
// first in it.
TobrelSceneSource* self(gpointer object) { return reinterpret_cast<TobrelSceneSource*>(object); }

GstStaticPadTemplate kSourceTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format=(string)RGB, width=(int)[1, 16384], height=(int)[1, 16384], "
                    "framerate=(fraction)[0/1, 1000/1]"));

// A string property may be set to NULL, which std::string cannot be built from, so NULL is stored
// as an empty text.
void setString(std::string& field, const GValue* value) {
  const gchar* text = g_value_get_string(value);
  field = text ? text : "";
}

// Needs no range checks: GObject has already brought numbers within the limits given at
// installation, so a blur of 25 arrives as 20.
void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  SceneSettings& s = self(object)->state->settings;
  GST_OBJECT_LOCK(object);
  switch (id) {
    case kPropDataDir: setString(s.dataDir, value); break;
    case kPropCameraFile: setString(s.cameraFile, value); break;
    case kPropPatterns: setString(s.patterns, value); break;
    case kPropTruthFile: setString(s.truthFile, value); break;
    case kPropBoardFile: setString(s.boardFile, value); break;
    case kPropMarkers: s.markers = g_value_get_int(value); break;
    case kPropMarkerWidth: s.markerWidth = g_value_get_double(value); break;
    case kPropBackground: s.background = g_value_get_uint(value); break;
    case kPropBlur: s.blur = g_value_get_double(value); break;
    case kPropNoise: s.noise = g_value_get_double(value); break;
    case kPropGradient: s.gradient = g_value_get_double(value); break;
    case kPropSupersample: s.supersample = g_value_get_int(value); break;
    case kPropSeed: s.seed = g_value_get_uint(value); break;
    case kPropLive: s.live = g_value_get_boolean(value); break;
    case kPropStamp: s.stamp = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
  }
  // Read while the lock is held, since another thread may change the setting once it is released.
  const bool live = s.live;
  GST_OBJECT_UNLOCK(object);
  // A live source (like a camera) delivers only while the pipeline plays,
  // each frame when its timestamp is due on the pipeline's clock; the base
  // class does the waiting. It takes the object lock itself.
  if (id == kPropLive) gst_base_src_set_live(GST_BASE_SRC(object), live);
}

// Reports the values for the next start, which may differ from those of the run in progress. The
// strings are copied into the GValue under the lock, so a later change does not reach them.
void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  const SceneSettings& s = self(object)->state->settings;
  GST_OBJECT_LOCK(object);
  switch (id) {
    case kPropDataDir: g_value_set_string(value, s.dataDir.c_str()); break;
    case kPropCameraFile: g_value_set_string(value, s.cameraFile.c_str()); break;
    case kPropPatterns: g_value_set_string(value, s.patterns.c_str()); break;
    case kPropTruthFile: g_value_set_string(value, s.truthFile.c_str()); break;
    case kPropBoardFile: g_value_set_string(value, s.boardFile.c_str()); break;
    case kPropMarkers: g_value_set_int(value, s.markers); break;
    case kPropMarkerWidth: g_value_set_double(value, s.markerWidth); break;
    case kPropBackground: g_value_set_uint(value, s.background); break;
    case kPropBlur: g_value_set_double(value, s.blur); break;
    case kPropNoise: g_value_set_double(value, s.noise); break;
    case kPropGradient: g_value_set_double(value, s.gradient); break;
    case kPropSupersample: g_value_set_int(value, s.supersample); break;
    case kPropSeed: g_value_set_uint(value, s.seed); break;
    case kPropLive: g_value_set_boolean(value, s.live); break;
    case kPropStamp: g_value_set_boolean(value, s.stamp); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
  }
  GST_OBJECT_UNLOCK(object);
}

// Posts a failure as the element's error, worded by describeSceneFailure.
void postFailure(GstBaseSrc* base, const SceneFailure& failure) {
  const std::string text = describeSceneFailure(failure);
  const char* words = text.c_str();
  switch (failure.fault) {
    case SceneFault::kTruthFileUnwritable:
      // The text is an argument and not the format, so a percent sign in a file name is printed as
      // it stands.
      GST_ELEMENT_ERROR(base, RESOURCE, OPEN_WRITE, ("%s", words), (nullptr));
      break;
    case SceneFault::kSceneUnloadable: GST_ELEMENT_ERROR(base, RESOURCE, READ, ("%s", words), (nullptr)); break;
    case SceneFault::kFrameUnrendered: GST_ELEMENT_ERROR(base, STREAM, FAILED, ("%s", words), (nullptr)); break;
    // Camera and pattern file faults end up here, as would a new fault without a case of its own.
    default: GST_ELEMENT_ERROR(base, RESOURCE, NOT_FOUND, ("%s", words), (nullptr)); break;
  }
}

// Gathers everything in a local Run and moves it into the state as the last step, so a failed
// start leaves the state untouched and the local releases what it had loaded.
gboolean start(GstBaseSrc* base) {
  State& state = *self(base)->state;
  Run run;
  GST_OBJECT_LOCK(base);
  // The lock covers just the copy. Loading files runs without it, so property calls from other
  // threads do not wait for the disk.
  run.settings = state.settings;
  GST_OBJECT_UNLOCK(base);
  if (const SceneFailure failure = loadSceneAssets(run.settings, run.assets); failure.failed()) {
    postFailure(base, failure);
    return FALSE;
  }
  // Comes after the assets, so a scene that fails to load does not get as far as opening the truth
  // file.
  if (!run.settings.truthFile.empty()) {
    run.truth = openTruthFile(run.settings.truthFile, run.settings.markerWidth);
    if (!run.truth) {
      postFailure(base, {SceneFault::kTruthFileUnwritable, run.settings.truthFile, {}});
      return FALSE;
    }
  }
  GST_INFO_OBJECT(base, "%zu patterns, %d markers, %s", run.assets.patterns.size(), run.settings.markers,
                  run.settings.live ? "live" : "as fast as downstream takes them");
  state.run = std::move(run);
  return TRUE;
}

// Replacing the Run frees the assets and closes the truth file. With the duration gone, latency
// queries fail until caps are set again.
gboolean stop(GstBaseSrc* base) {
  self(base)->state->run = Run{};
  GST_OBJECT_LOCK(base);
  self(base)->state->frameDuration = GST_CLOCK_TIME_NONE;
  GST_OBJECT_UNLOCK(base);
  return TRUE;
}

// This function owns the caps it is given. Making them writable may return another object, so the
// old pointer must not be used afterwards.
GstCaps* fixate(GstBaseSrc* base, GstCaps* caps) {
  caps = gst_caps_make_writable(caps);
  GstStructure* structure = gst_caps_get_structure(caps, 0);
  // Takes the allowed value nearest the preferred one: a width limited to 800 or more becomes 800.
  // Width and height are settled separately, so the aspect ratio may change.
  gst_structure_fixate_field_nearest_int(structure, "width", kPreferredWidth);
  gst_structure_fixate_field_nearest_int(structure, "height", kPreferredHeight);
  gst_structure_fixate_field_nearest_fraction(structure, "framerate", kPreferredRate, 1);
  // The base class settles the fields that are still open.
  return GST_BASE_SRC_CLASS(tobrel_scene_source_parent_class)->fixate(base, caps);
}

// One frame's duration at the negotiated rate; none for a variable rate.
GstClockTime frameDuration(const GstVideoInfo& info) {
  // Rounded down to whole nanoseconds: 30/1 gives 33333333 and 30000/1001 gives 33366666.
  return info.fps_n > 0 && info.fps_d > 0 ? gst_util_uint64_scale_int(GST_SECOND, info.fps_d, info.fps_n)
                                          : GST_CLOCK_TIME_NONE;
}

// Can run again when the caps change. The camera is then derived from the loaded one, not from the
// last resized one, so changes do not add up.
gboolean setCaps(GstBaseSrc* base, GstCaps* caps) {
  Run& run = self(base)->state->run;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGB) {
    return FALSE;
  }
  run.info = info;
  run.negotiated = true;
  run.rate = info.fps_n > 0 && info.fps_d > 0 ? static_cast<double>(info.fps_n) / info.fps_d : kFallbackRate;
  run.camera = markers::changeCameraSize(run.assets.camera, info.width, info.height);
  // The base class allocates buffers of this size, which includes row padding: a row of 638 pixels
  // has 1914 bytes but takes 1916.
  gst_base_src_set_blocksize(base, static_cast<guint>(info.size));
  GST_OBJECT_LOCK(base);
  self(base)->state->frameDuration = frameDuration(info);
  GST_OBJECT_UNLOCK(base);
  GST_DEBUG_OBJECT(base, "%dx%d at %d/%d", info.width, info.height, info.fps_n, info.fps_d);
  return TRUE;
}

// A live source's frames are due at their timestamps (running time).
void getTimes(GstBaseSrc* base, GstBuffer* buffer, GstClockTime* start, GstClockTime* end) {
  *start = *end = GST_CLOCK_TIME_NONE;
  // With both times left at none the base class does not wait. That is the case for a source that
  // is not live, and at a variable rate, where fill sets no timestamp.
  if (!gst_base_src_is_live(base) || !GST_BUFFER_PTS_IS_VALID(buffer)) return;
  *start = GST_BUFFER_PTS(buffer);
  if (GST_BUFFER_DURATION_IS_VALID(buffer)) *end = *start + GST_BUFFER_DURATION(buffer);
}

// Latency: a frame, the time it takes to show one.
gboolean query(GstBaseSrc* base, GstQuery* query) {
  if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY) {
    return GST_BASE_SRC_CLASS(tobrel_scene_source_parent_class)->query(base, query);
  }
  GST_OBJECT_LOCK(base);
  const GstClockTime duration = self(base)->state->frameDuration;
  GST_OBJECT_UNLOCK(base);
  // True before caps are set and at a variable rate, when there is no frame time to report.
  if (!GST_CLOCK_TIME_IS_VALID(duration)) return FALSE;
  // The minimum is one frame, 33333333 ns at 30/1; none as the maximum means no upper limit.
  gst_query_set_latency(query, gst_base_src_is_live(base), duration, GST_CLOCK_TIME_NONE);
  return TRUE;
}

// Receives a buffer that is already allocated. The picture is rendered into a matrix of its own
// and copied in afterwards, so a rendering failure leaves the buffer unwritten.
GstFlowReturn fill(GstPushSrc* pushSrc, GstBuffer* buffer) {
  State& state = *self(pushSrc)->state;
  Run& run = state.run;
  if (!run.negotiated) return GST_FLOW_NOT_NEGOTIATED;
  cv::Mat picture;
  const FrameRequest request{run.frame, run.rate, {GST_VIDEO_INFO_WIDTH(&run.info), GST_VIDEO_INFO_HEIGHT(&run.info)}};
  // A truth file that cannot be written is closed inside this call without counting as a failure,
  // so the video goes on.
  if (const SceneFailure failure = renderSceneFrame(run.settings, run.assets, run.camera, request, &run.truth, picture);
      failure.failed()) {
    postFailure(GST_BASE_SRC(pushSrc), failure);
    return GST_FLOW_ERROR;
  }
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &run.info, buffer, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  // The buffer's rows may be longer than the picture's because of padding, so the copy goes row by
  // row; one single copy would skew the image.
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  auto* rows = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const std::size_t rowBytes = static_cast<std::size_t>(picture.cols) * 3;
  for (int y = 0; y < picture.rows; ++y)
    std::memcpy(rows + static_cast<std::size_t>(y) * stride, picture.ptr(y), rowBytes);
  gst_video_frame_unmap(&frame);

  const GstClockTime duration = frameDuration(run.info);
  // Multiples of the rounded duration make each frame end exactly where the next begins: at 30/1
  // frame 3 starts at 99999999 ns.
  GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_IS_VALID(duration) ? run.frame * duration : GST_CLOCK_TIME_NONE;
  GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
  GST_BUFFER_DURATION(buffer) = duration;
  GST_BUFFER_OFFSET(buffer) = run.frame;
  GST_BUFFER_OFFSET_END(buffer) = run.frame + 1;
  // Reached after success alone; the early returns above leave the number as it was.
  ++run.frame;
  return GST_FLOW_OK;
}

// The parent's finalize must still run, and last, because it tears down the base class part of the
// object.
void finalize(GObject* object) {
  delete self(object)->state;
  self(object)->state = nullptr;
  G_OBJECT_CLASS(tobrel_scene_source_parent_class)->finalize(object);
}

// G_PARAM_STATIC_STRINGS means that GObject keeps the pointers without copying, so name and blurb
// must be literals or live as long as the type.
void installString(GObjectClass* klass, guint id, const char* name, const char* blurb) {
  g_object_class_install_property(
      klass, id,
      g_param_spec_string(name, name, blurb, "", static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void installDouble(GObjectClass* klass, guint id, const char* name, const char* blurb, double low, double high,
                   double fallback) {
  g_object_class_install_property(
      klass, id,
      g_param_spec_double(name, name, blurb, low, high, fallback,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

// The fallback just describes the default to GObject. An instance gets its initial value from
// SceneSettings, so the two must agree.
void installBoolean(GObjectClass* klass, guint id, const char* name, const char* blurb, bool fallback) {
  g_object_class_install_property(
      klass, id,
      g_param_spec_boolean(name, name, blurb, fallback ? TRUE : FALSE,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

}  // namespace
}  // namespace sim

extern "C" {

// Runs once, before the first instance is made, and sets what the instances share.
static void tobrel_scene_source_class_init(TobrelSceneSourceClass* klass) {
  using namespace sim;
  GST_DEBUG_CATEGORY_INIT(tobrel_scene_source_debug, kSceneSourceName, 0, "the virtual marker-scene camera");
  auto* objectClass = G_OBJECT_CLASS(klass);
  objectClass->set_property = setProperty;
  objectClass->get_property = getProperty;
  objectClass->finalize = finalize;

  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  installString(objectClass, kPropDataDir, "data-dir", "Folder with the camera file and patterns/");
  installString(objectClass, kPropCameraFile, "camera-file", "Camera parameter file");
  installString(objectClass, kPropPatterns, "patterns", "Comma-separated pattern files");
  installString(objectClass, kPropTruthFile, "truth-file", "File for the ground truth, one line per frame and marker");
  installString(objectClass, kPropBoardFile, "board-file",
                "Board file: its markers, moving as one board, replace the single markers (truth: one line per entry)");
  // The lower limit of 1 matters: markerTransform divides by the number of markers.
  g_object_class_install_property(
      objectClass, kPropMarkers,
      g_param_spec_int("markers", "markers", "Markers shown", 1, kMaxMarkers, kDefaultMarkers, flags));
  installDouble(objectClass, kPropMarkerWidth, "marker-width", "Side of the black square, mm", 1.0, 10000.0,
                kDefaultMarkerWidth);
  g_object_class_install_property(objectClass, kPropBackground,
                                  g_param_spec_uint("background", "background", "Background colour 0xRRGGBB", 0,
                                                    0xffffff, kDefaultBackground, flags));
  installDouble(objectClass, kPropBlur, "blur", "Gaussian blur sigma, pixels", 0.0, 20.0, kDefaultBlur);
  installDouble(objectClass, kPropNoise, "noise", "Gaussian noise sigma, grey levels", 0.0, 100.0, kDefaultNoise);
  installDouble(objectClass, kPropGradient, "gradient", "Lighting falloff from left to right", 0.0, 1.0,
                kDefaultGradient);
  // This limit is the settings' 4, tighter than the 16 at which the renderer itself clamps.
  g_object_class_install_property(objectClass, kPropSupersample,
                                  g_param_spec_int("supersample", "supersample", "Samples per pixel and axis", 1,
                                                   kMaxSupersample, kDefaultSupersample, flags));
  g_object_class_install_property(objectClass, kPropSeed,
                                  g_param_spec_uint("seed", "seed", "Noise seed", 0, G_MAXUINT, kDefaultSeed, flags));
  installBoolean(objectClass, kPropLive, "live", "Pace frames at the frame rate", true);
  installBoolean(objectClass, kPropStamp, "stamp", "Draw the frame stamp", true);

  auto* elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(elementClass, "Virtual marker-scene camera", "Source/Video",
                                        "Renders square markers moving through a camera model, with ground truth",
                                        "UnityTobrel");
  gst_element_class_add_static_pad_template(elementClass, &kSourceTemplate);

  auto* baseClass = GST_BASE_SRC_CLASS(klass);
  // The base class calls start first, then fixate and set_caps while negotiating, then fill for
  // each buffer, and stop at the end.
  baseClass->start = start;
  baseClass->stop = stop;
  baseClass->fixate = fixate;
  baseClass->set_caps = setCaps;
  baseClass->get_times = getTimes;
  baseClass->query = query;
  GST_PUSH_SRC_CLASS(klass)->fill = fill;
}

static void tobrel_scene_source_init(TobrelSceneSource* source) {
  // Made here because properties can be set as soon as the instance exists, and setProperty uses
  // the state without a null check.
  source->state = new sim::State();
  // The base class counts in bytes by default; timestamps and waiting on the clock need a time
  // segment.
  gst_base_src_set_format(GST_BASE_SRC(source), GST_FORMAT_TIME);
  // The base class starts out as not live while the settings start as live, and setProperty passes
  // on just what is set later.
  gst_base_src_set_live(GST_BASE_SRC(source), source->state->settings.live);
}

}  // extern "C"

namespace sim {

GType sceneSourceType() { return tobrel_scene_source_get_type(); }

// Registers the element without a plugin, for this process alone, so GStreamer must be initialised
// first. Rank none keeps automatic element selection from picking it; it has to be asked for by
// name.
bool registerSceneSource() {
  return gst_element_register(nullptr, kSceneSourceName, GST_RANK_NONE, sceneSourceType()) == TRUE;
}

}  // namespace sim
