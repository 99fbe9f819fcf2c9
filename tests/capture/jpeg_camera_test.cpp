// A camera whose modes are compressed (MJPEG, as most USB cameras offer at
// large sizes): the pipeline decodes before it converts.
#include <gtest/gtest.h>

#include "capture/gstreamer_runtime.h"
#include "capture/mode_list.h"
#include "capture/pipeline.h"
#include "capture/sample_image.h"
#include "tests/capture/status_printer.h"

extern "C" {

// A device like a system camera's: its element yields JPEG frames.
struct TestJpegCamera {
  GstDevice parent;
};
struct TestJpegCameraClass {
  GstDeviceClass parent_class;
};

G_DEFINE_TYPE(TestJpegCamera, test_jpeg_camera, GST_TYPE_DEVICE)

static GstElement* test_jpeg_camera_create_element(GstDevice*, const gchar*) {
  return gst_parse_bin_from_description(
      "videotestsrc pattern=white ! video/x-raw,format=I420,width=32,height=24,framerate=30/1 ! jpegenc", TRUE,
      nullptr);
}
static void test_jpeg_camera_class_init(TestJpegCameraClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = test_jpeg_camera_create_element;
}
static void test_jpeg_camera_init(TestJpegCamera*) {}

}  // extern "C"

namespace capture {
namespace {

TEST(JpegCamera, ModesAreDecodedToRgbOfTheModeSize) {
  ASSERT_TRUE(ensureGStreamer());
  GstPtr<GstCaps> caps(gst_caps_from_string("image/jpeg,width=32,height=24,framerate=30/1"));
  GstPtr<GstDevice> camera(static_cast<GstDevice*>(
      gst_object_ref_sink(g_object_new(test_jpeg_camera_get_type(), "display-name", "JPEG", "device-class",
                                       "Video/Source", "caps", caps.get(), nullptr))));
  const auto modes = listModes(caps.get());
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].info, (VideoMode{32, 24, 30}));

  Status why = Status::Failure;
  const auto pipeline = Pipeline::build(camera.get(), modes[0], &why);
  ASSERT_TRUE(pipeline);
  ASSERT_TRUE(pipeline->play());
  GstPtr<GstSample> sample = pipeline->waitForSample(std::chrono::milliseconds(5000), &why);
  pipeline->stop();
  ASSERT_TRUE(sample) << testing::PrintToString(why);
  const auto image = imageFromSample(sample.get(), ImageFormat::Colour, &why);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 32);
  EXPECT_EQ(image->height(), 24);
  // JPEG is lossy and its range conversions are not ours: white comes back
  // nearly white.
  for (std::size_t i = 0; i < image->byteCount(); ++i) ASSERT_GE(image->pixelData()[i], 220) << i;
}

}  // namespace
}  // namespace capture
