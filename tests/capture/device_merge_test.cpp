// Each physical camera listed once although several device providers list
// it: the merge rule on made-up provider entries, then the same through a
// started engine whose device monitor sees made-up providers.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "capture/device_merge.h"
#include "capture/gst_ptr.h"
#include "capture/gstreamer_runtime.h"
#include "tests/capture/engine_fixture.h"
#include "tests/support/category_log.h"

namespace capture {
namespace {

// One webcam's symbolic links as Windows gives them to each provider: Media
// Foundation (the video camera interface), DirectShow (the capture
// interface in a moniker) and Kernel Streaming (the video interface, in
// another case).
const std::string kWebcam = "usb#vid_046d&pid_0825&mi_00#6&2f3a7e5b&0&0000";
// Built from kWebcam so that this path and the DirectShow one carry the same instance part.
// Between the prefix and the \global tail, what differs is the interface class in braces, which
// the key has to leave out.
const std::string kWebcamMf = "\\\\?\\" + kWebcam + "#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
const std::string kWebcamDshow = "@device:pnp:\\\\?\\" + kWebcam + "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
// Spelled out instead of built from kWebcam because the whole path is in upper case; it matches
// the other two only once case is folded.
const std::string kWebcamKs =
    "\\\\?\\USB#VID_046D&PID_0825&MI_00#6&2F3A7E5B&0&0000#{6994AD05-93EF-11D0-A3CC-00A0C9223196}\\GLOBAL";
// A second camera of the same model: only its instance id differs.
const std::string kTwinMf =
    "\\\\?\\usb#vid_046d&pid_0825&mi_00#6&11aa22bb&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
// Shares the instance id 11aa22bb with kTwinMf, so these two must pair with each other and not
// with the webcam's 2f3a7e5b.
const std::string kTwinKs =
    "\\\\?\\usb#vid_046d&pid_0825&mi_00#6&11aa22bb&0&0000#{6994ad05-93ef-11d0-a3cc-00a0c9223196}\\global";
// A capture card that only Kernel Streaming sees.
const std::string kCardKs =
    "\\\\?\\pci#ven_1cd7&dev_0010&subsys_00101cd7&rev_01#4&1b2c3d4e&0&00e4#{6994ad05-93ef-11d0-a3cc-00a0c9223196}"
    "\\global";
// A DirectShow-only (software) camera.
const std::string kSoftwareDshow =
    "@device:sw:{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\{27B05C2D-93DC-474A-A5DA-9BBA34CB2A9C}";

const std::string mf(kMediaFoundationProvider);
const std::string ks(kKernelStreamingProvider);

TEST(DeviceInstanceKey, IgnoresCasePrefixAndInterfaceClass) {
  const std::pair<std::string, std::string> cases[] = {
      {kWebcamMf, kWebcam + "\\global"},
      {kWebcamDshow, kWebcam + "\\global"},
      {kWebcamKs, kWebcam + "\\global"},
      {"\\??\\" + kWebcam + "#{6994ad05-93ef-11d0-a3cc-00a0c9223196}\\global", kWebcam + "\\global"},
      {kTwinMf, "usb#vid_046d&pid_0825&mi_00#6&11aa22bb&0&0000\\global"},
      {"/dev/video0", "/dev/video0"},
      {"", ""},
  };
  for (const auto& [path, key] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(deviceInstanceKey(path), key);
  }
}

// The numbers in kept and dropped are indexes into entries. Across the two lists an index appears
// exactly once, so a new case must account for all its entries.
struct MergeCase {
  const char* what;
  std::vector<ListedDevice> entries;
  std::vector<std::size_t> kept;
  std::vector<std::pair<std::size_t, std::size_t>> dropped;  // (dropped, keeper)
};

// Entries pair up by instance key, never by name: in the case of two equal cameras all four are
// called "Webcam", yet entry 2 goes to keeper 0 and entry 3 to keeper 1. Listing order does not
// decide the winner, as the case with Kernel Streaming first shows: entry 0 is dropped for entry
// 1.
TEST(DeviceMerge, ListsEachCameraOncePreferringMediaFoundation) {
  const MergeCase cases[] = {
      {"one webcam in every provider",
       {{mf, "Webcam", kWebcamMf}, {mf, "Webcam", kWebcamDshow}, {ks, "Webcam", kWebcamKs}},
       {0},
       {{1, 0}, {2, 0}}},
      {"Kernel Streaming listed first", {{ks, "Webcam", kWebcamKs}, {mf, "Webcam", kWebcamMf}}, {1}, {{0, 1}}},
      {"two cameras of one model stay two",
       {{mf, "Webcam", kWebcamMf}, {mf, "Webcam", kTwinMf}, {ks, "Webcam", kWebcamKs}, {ks, "Webcam", kTwinKs}},
       {0, 1},
       {{2, 0}, {3, 1}}},
      {"a camera only Kernel Streaming sees is kept",
       {{mf, "Webcam", kWebcamMf}, {ks, "Webcam", kWebcamKs}, {ks, "Capture card", kCardKs}},
       {0, 2},
       {{1, 0}}},
      {"through DirectShow only, Media Foundation still wins",
       {{ks, "Webcam", kWebcamKs}, {mf, "Webcam", kWebcamDshow}},
       {1},
       {{0, 1}}},
      {"a software camera has no twin", {{mf, "Virtual", kSoftwareDshow}, {ks, "Webcam", kWebcamKs}}, {0, 1}, {}},
      {"the same name alone is no match", {{mf, "Webcam", kWebcamMf}, {ks, "Webcam", kTwinKs}}, {0, 1}, {}},
      {"entries without a path are kept", {{mf, "Webcam", ""}, {ks, "Webcam", ""}}, {0, 1}, {}},
      {"two entries of one provider are kept", {{ks, "Webcam", kWebcamKs}, {ks, "Webcam", kWebcamKs}}, {0, 1}, {}},
      {"Linux's providers are left alone",
       {{"v4l2deviceprovider", "Webcam", "/dev/video0"},
        {"pipewiredeviceprovider", "Webcam", "/dev/video0"},
        {"libcameraprovider", "Webcam", kWebcamMf}},
       {0, 1, 2},
       {}},
      {"no entries", {}, {}, {}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const MergedDevices merged = mergeDuplicates(c.entries);
    EXPECT_EQ(merged.kept, c.kept);
    // Flattened to pairs so that whole lists compare at once. Order counts too: the first case
    // expects (1, 0) before (2, 0).
    std::vector<std::pair<std::size_t, std::size_t>> dropped;
    for (const DroppedDuplicate& d : merged.dropped) dropped.emplace_back(d.dropped, d.keeper);
    EXPECT_EQ(dropped, c.dropped);
  }
}

// ---- Through the device monitor ----

// A made-up camera: the path as Kernel Streaming's devices carry it (an
// object property), or as Media Foundation's do (in the properties).
struct TestCamera {
  // The parent structure must come first, because GObject uses one pointer for the instance and
  // for its base types.
  GstDevice parent;
  // Owned by the object: replaced in testCameraSet and freed in testCameraFinalize. It stays null,
  // from GObject's zeroed instance memory, when no path is given.
  gchar* path;
};
struct TestCameraClass {
  GstDeviceClass parent;
};
// The macro defines test_camera_get_type and test_camera_parent_class, and it expects functions
// named exactly test_camera_init and test_camera_class_init, hence their spelling.
G_DEFINE_TYPE(TestCamera, test_camera, GST_TYPE_DEVICE)

void test_camera_init(TestCamera*) {}
// The property id is ignored because the class installs a single property; a second one would need
// a switch here and in testCameraSet.
void testCameraGet(GObject* object, guint, GValue* value, GParamSpec*) {
  g_value_set_string(value, reinterpret_cast<TestCamera*>(object)->path);
}
// Frees the old string before keeping its own copy of the new one; g_free accepts the null of the
// first call.
void testCameraSet(GObject* object, guint, const GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<TestCamera*>(object);
  g_free(self->path);
  self->path = g_value_dup_string(value);
}
// Must end by calling the parent's finalize, which releases what GstDevice itself holds, such as
// the name and caps.
void testCameraFinalize(GObject* object) {
  g_free(reinterpret_cast<TestCamera*>(object)->path);
  G_OBJECT_CLASS(test_camera_parent_class)->finalize(object);
}
// The accessors have to be in place before the property is installed, since GObject refuses a
// readable or writable property whose class lacks the matching function.
void test_camera_class_init(TestCameraClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->get_property = testCameraGet;
  object->set_property = testCameraSet;
  object->finalize = testCameraFinalize;
  g_object_class_install_property(object, 1, g_param_spec_string("path", "path", "path", nullptr, G_PARAM_READWRITE));
}

// The new object holds its own reference to the caps, so the local one may go at return. The
// device comes back with a floating reference for the list's receiver to take. The closing nullptr
// ends the property list.
GstDevice* kernelStreamingCamera(const char* name, const std::string& path) {
  const GstPtr<GstCaps> caps(gst_caps_from_string("video/x-raw"));
  return GST_DEVICE(g_object_new(test_camera_get_type(), "display-name", name, "caps", caps.get(), "device-class",
                                 "Video/Source", "path", path.c_str(), nullptr));
}
// The path goes into the properties structure as device.path and the path property stays null, so
// the engine must look in both places to match the two kinds of device. The class words stand in
// the other order, which GStreamer's class matching does not mind.
GstDevice* mediaFoundationCamera(const char* name, const std::string& path) {
  const GstPtr<GstCaps> caps(gst_caps_from_string("video/x-raw"));
  const GstPtr<GstStructure> properties(
      gst_structure_new("mf-proplist", "device.path", G_TYPE_STRING, path.c_str(), nullptr));
  return GST_DEVICE(g_object_new(test_camera_get_type(), "display-name", name, "caps", caps.get(), "device-class",
                                 "Source/Video", "properties", properties.get(), nullptr));
}

// Providers under the Windows providers' names that list made-up cameras.
struct TestProvider {
  GstDeviceProvider parent;
};
struct TestProviderClass {
  GstDeviceProviderClass parent;
};

// Lists the same camera twice under two paths, so one duplicate arises within this provider alone.
// The list and its devices pass to the caller.
GList* probeMediaFoundation(GstDeviceProvider*) {
  GList* list = nullptr;
  list = g_list_append(list, mediaFoundationCamera("Webcam", kWebcamMf));
  list = g_list_append(list, mediaFoundationCamera("Webcam (DirectShow)", kWebcamDshow));
  return list;
}
// The first device repeats the webcam in upper case and must disappear; the second has no
// counterpart and must stay.
GList* probeKernelStreaming(GstDeviceProvider*) {
  GList* list = nullptr;
  list = g_list_append(list, kernelStreamingCamera("Webcam (KS)", kWebcamKs));
  list = g_list_append(list, kernelStreamingCamera("Capture card", kCardKs));
  return list;
}

// Serves both provider types; data is the class_data given at registration and picks the probe.
// With no start function set, the providers can be asked for a list but do not watch for changes.
void testProviderClassInit(gpointer klass, gpointer data) {
  const bool mediaFoundation = GPOINTER_TO_INT(data) != 0;
  auto* provider = GST_DEVICE_PROVIDER_CLASS(klass);
  provider->probe = mediaFoundation ? probeMediaFoundation : probeKernelStreaming;
  gst_device_provider_class_set_static_metadata(provider, "test cameras", "Source/Video", "made-up cameras",
                                                "UnityTobrel");
}

// GLib type names are unique and static types last for the process, so call this once per name.
// The zeroed info leaves the optional hooks unset.
GType testProviderType(const char* typeName, bool mediaFoundation) {
  GTypeInfo info{};
  info.class_size = sizeof(TestProviderClass);
  info.class_init = testProviderClassInit;
  info.class_data = GINT_TO_POINTER(mediaFoundation ? 1 : 0);
  info.instance_size = sizeof(TestProvider);
  return g_type_register_static(GST_TYPE_DEVICE_PROVIDER, typeName, &info, GTypeFlags(0));
}

class MergedDeviceList : public EngineTest {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the real Media Foundation and Kernel Streaming providers own these names";
#endif
    ASSERT_TRUE(ensureGStreamer());
    // A local static, so that running SetUp again in one process does not register the type names
    // twice. GStreamer must be initialised before this, as the types derive from its own.
    static const bool registered = gst_device_provider_register(nullptr, "mfdeviceprovider", GST_RANK_PRIMARY,
                                                                testProviderType("TobrelTestMfProvider", true)) &&
                                   gst_device_provider_register(nullptr, "ksdeviceprovider", GST_RANK_PRIMARY,
                                                                testProviderType("TobrelTestKsProvider", false));
    ASSERT_TRUE(registered);
  }
};

TEST_F(MergedDeviceList, ShowsEachCameraOnceAndLogsWhatItLeftOut) {
  // Silent by default: nothing printed while the category is off.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  start("");
  EXPECT_EQ(testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout(), "");
  EngineFactory::instance().destroyEngine(engine_);

  // Asked for, it says what it left out (into this log, not onto stderr).
  std::vector<std::string> lines;
  {
    tobrel::test::CategoryLog log("tobrel-devices", GST_LEVEL_INFO);
    start("");
    lines = log.lines();
  }

  std::vector<std::string> names;
  int count = 0;
  ASSERT_EQ(engine_->deviceCount(&count), Status::Done);
  for (int i = 0; i < count; ++i) {
    DeviceEntry entry;
    ASSERT_EQ(engine_->deviceInfo(i, &entry), Status::Done);
    names.push_back(entry.name);
  }
  // Index 0 is the last one enumerated; the providers' order is the
  // monitor's.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Capture card", "Webcam"}));

  int leftOut = 0;
  for (const std::string& line : lines) {
    if (line.find("is left out") == std::string::npos) continue;
    ++leftOut;
    EXPECT_NE(line.find("\"Webcam\""), std::string::npos) << line;
  }
  EXPECT_EQ(leftOut, 2);
}

}  // namespace
}  // namespace capture
