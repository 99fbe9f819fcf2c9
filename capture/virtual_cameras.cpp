/*
 * Turns the text of an environment variable into GStreamer devices that can be used like system
 * cameras. The text is cut at ';' into entries, an entry at '|' into three fields, and the last
 * field at ',' into modes. An entry that parses has its source built once as a trial before a
 * device is made for it. The device keeps the launch description and builds a new bin from it
 * whenever an element is asked for. An entry that fails at either stage is logged and dropped, and
 * the rest go on.
 */
#include "capture/virtual_cameras.h"

#include "capture/virtual_source.h"

#include <charconv>
#include <optional>

#include "platform/environment.h"

#include "capture/diagnostics.h"

namespace capture {
namespace {

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Empty parts are kept and there is always at least one: "a||b" gives "a", "" and "b", and empty
// text gives one empty part. An entry with an empty modes field therefore still reaches parseMode
// once and is refused there.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A whole decimal number in [min, max], nothing else.
std::optional<int> number(std::string_view text, int min, int max) {
  int value = 0;
  // from_chars accepts no leading blank or '+' and reports a number too large for int as an error.
  // It stops quietly at the first other character, so `end` is compared with the end of the text:
  // "30fps" is refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

// WIDTHxHEIGHT or WIDTHxHEIGHT@RATE.
std::optional<VideoMode> parseMode(std::string_view text) {
  text = trim(text);
  const auto at = text.find('@');
  // Without an '@', `at` is npos and the whole text is the size. For "640x480@30", `at` is 7 and
  // `size` is "640x480".
  const std::string_view size = text.substr(0, at);
  const auto x = size.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = number(size.substr(0, x), 1, kVirtualMaxSide);
  const auto height = number(size.substr(x + 1), 1, kVirtualMaxSide);
  // A left-out rate becomes 0, but "640x480@" is refused because the text after its '@' is empty.
  const auto rate =
      at == std::string_view::npos ? std::optional<int>(0) : number(text.substr(at + 1), 0, kVirtualMaxRate);
  if (!width || !height || !rate) return std::nullopt;
  return VideoMode{*width, *height, *rate};
}

void logSkipped(std::string_view entry, const char* reason) {
  // The length is passed along because a view into a longer text has no null at its end.
  GST_CAT_INFO(diagnostics::devices(), "virtual camera entry \"%.*s\" skipped: %s", static_cast<int>(entry.size()),
               entry.data(), reason);
}

std::optional<VirtualCameraSpec> parseEntry(std::string_view entry) {
  const auto fields = split(entry, '|');
  if (fields.size() != 3) {
    logSkipped(entry, "it does not have three fields NAME|SOURCE|MODES");
    return std::nullopt;
  }
  VirtualCameraSpec spec;
  // Copied into strings here, so the spec stays valid after the parsed text is gone.
  spec.name = trim(fields[0]);
  spec.source = trim(fields[1]);
  if (spec.name.empty() || spec.source.empty()) {
    logSkipped(entry, spec.name.empty() ? "the name is empty" : "the source is empty");
    return std::nullopt;
  }
  // One bad mode refuses the whole entry, including the good modes before it.
  for (const auto text : split(fields[2], ',')) {
    const auto mode = parseMode(text);
    if (!mode) {
      const std::string reason = "the mode \"" + std::string(trim(text)) +
                                 "\" is not WIDTHxHEIGHT[@RATE] with sizes 1 to 16384 and a rate 0 to 1000";
      logSkipped(entry, reason.c_str());
      return std::nullopt;
    }
    spec.modes.push_back(*mode);
  }
  return spec;
}

GstPtr<GstCaps> capsOfModes(const std::vector<VideoMode>& modes) {
  GstPtr<GstCaps> caps(gst_caps_new_empty());
  for (const VideoMode& mode : modes) {
    GstStructure* structure =
        gst_structure_new("video/x-raw", "width", G_TYPE_INT, mode.width, "height", G_TYPE_INT, mode.height, nullptr);
    // A rate of 0 leaves the framerate field out, so the caps put no limit on the rate.
    if (mode.rate > 0) gst_structure_set(structure, "framerate", GST_TYPE_FRACTION, mode.rate, 1, nullptr);
    // Appended one by one: gst_caps_append_structure would merge equal modes.
    gst_caps_append_structure_full(caps.get(), structure, nullptr);
  }
  return caps;
}

}  // namespace

std::vector<VirtualCameraSpec> parseVirtualCameras(std::string_view text) {
  std::vector<VirtualCameraSpec> specs;
  for (const auto entry : split(text, ';')) {
    // Blank entries, such as the one after a trailing ';', are passed over without a log line.
    if (trim(entry).empty()) continue;
    if (auto spec = parseEntry(entry)) specs.push_back(std::move(*spec));
  }
  return specs;
}

}  // namespace capture

// The GstDevice of a virtual camera: its element is made from the launch
// description, like any system camera's with gst_device_create_element.
extern "C" {

// `parent` must stay the first member, since GObject code uses one pointer for both types. The
// device owns `description`.
struct TobrelVirtualCamera {
  GstDevice parent;
  gchar* description;
};

struct TobrelVirtualCameraClass {
  GstDeviceClass parent_class;
};

G_DEFINE_TYPE(TobrelVirtualCamera, tobrel_virtual_camera, GST_TYPE_DEVICE)

static GstElement* tobrel_virtual_camera_create_element(GstDevice* device, const gchar* name) {
  auto* self = reinterpret_cast<TobrelVirtualCamera*>(device);
  capture::VirtualSource source = capture::makeVirtualSource(self->description, name);
  // Gives up the pointer's reference without dropping it; that same reference is what the caller
  // receives.
  GstElement* bin = source.bin.release();
  if (!bin) {
    GST_CAT_WARNING(capture::diagnostics::devices(), "the source \"%s\" cannot be made any more: it %s",
                    self->description, source.detail.c_str());
  }
  // gst_device_create_element hands out a floating reference, as element
  // factories do.
  if (bin) g_object_force_floating(G_OBJECT(bin));
  return bin;
}

static void tobrel_virtual_camera_finalize(GObject* object) {
  auto* self = reinterpret_cast<TobrelVirtualCamera*>(object);
  g_free(self->description);
  // The parent's finalize comes last, as the chain ends up releasing what the object still holds.
  G_OBJECT_CLASS(tobrel_virtual_camera_parent_class)->finalize(object);
}

static void tobrel_virtual_camera_class_init(TobrelVirtualCameraClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = tobrel_virtual_camera_create_element;
  G_OBJECT_CLASS(klass)->finalize = tobrel_virtual_camera_finalize;
}

// Finalizing a device that never got a description is harmless, as g_free accepts null.
static void tobrel_virtual_camera_init(TobrelVirtualCamera* self) { self->description = nullptr; }

}  // extern "C"

namespace capture {

GstPtr<GstDevice> makeVirtualCamera(const VirtualCameraSpec& spec) {
  const std::string description = virtualSourceDescription(spec.source);
  // Refuse a description that cannot make a source now, rather than at connect.
  if (const VirtualSource source = makeVirtualSource(description, nullptr); failed(source.status)) {
    GST_CAT_INFO(diagnostics::devices(), "virtual camera \"%s\" skipped: its source %s", spec.name.c_str(),
                 source.detail.c_str());
    return nullptr;
  }
  GstPtr<GstCaps> caps = capsOfModes(spec.modes);
  // The caps property takes its own reference, so `caps` may drop its one on return.
  auto* device =
      static_cast<GstDevice*>(g_object_new(tobrel_virtual_camera_get_type(), "display-name", spec.name.c_str(),
                                           "device-class", "Video/Source", "caps", caps.get(), nullptr));
  // Set after construction because it is a plain field, not a property; duplicated because the
  // local string ends with this function.
  reinterpret_cast<TobrelVirtualCamera*>(device)->description = g_strdup(description.c_str());
  // Sinking turns the new object's floating reference into the one the returned pointer owns.
  return GstPtr<GstDevice>(static_cast<GstDevice*>(gst_object_ref_sink(device)));
}

bool isVirtualCamera(GstDevice* device) {
  return device && G_TYPE_CHECK_INSTANCE_TYPE(device, tobrel_virtual_camera_get_type());
}

std::vector<GstPtr<GstDevice>> virtualCamerasFromEnvironment() {
  std::vector<GstPtr<GstDevice>> devices;
  const std::optional<std::string> text = platform::environmentVariable(kVirtualCamerasVariable);
  if (!text || text->empty()) return devices;
  for (const VirtualCameraSpec& spec : parseVirtualCameras(*text)) {
    // A null device was already logged by makeVirtualCamera.
    if (auto device = makeVirtualCamera(spec)) devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace capture
