// The system's device providers as the engine starts them: on Windows both
// Media Foundation's and Kernel Streaming's are there, and listing through
// them neither fails, nor hangs, nor prints (under Wine both list no camera).
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "capture/device_list.h"
#include "capture/gstreamer_runtime.h"

namespace capture {
namespace {

std::vector<std::string> startedProviders(const DeviceMonitor& monitor) {
  std::vector<std::string> names;
  if (gchar** providers = gst_device_monitor_get_providers(monitor.get())) {
    for (gchar** provider = providers; *provider; ++provider) names.emplace_back(*provider);
    g_strfreev(providers);
  }
  return names;
}

TEST(SystemDeviceProviders, StartAndListWithoutAWord) {
  ASSERT_TRUE(ensureGStreamer());
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // On a thread of its own, left behind if it never returns, so that a
  // provider that hangs fails the test instead of stopping the suite.
  struct Listing {
    bool started = false;
    std::vector<std::string> providers;
  };
  auto promise = std::make_shared<std::promise<Listing>>();
  std::future<Listing> listing = promise->get_future();
  std::thread([promise] {
    DeviceMonitor monitor;
    Listing result;
    result.started = monitor.start();
    result.providers = startedProviders(monitor);
    enumerateDevices(monitor);
    monitor.stop();
    promise->set_value(std::move(result));
  }).detach();
  const bool done = listing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const std::string printed = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << "listing the cameras did not return within a minute";
  const Listing result = listing.get();
  EXPECT_EQ(printed, "");
#ifdef _WIN32
  EXPECT_TRUE(result.started);
  for (const char* provider : {"mfdeviceprovider", "ksdeviceprovider"}) {
    EXPECT_NE(std::find(result.providers.begin(), result.providers.end(), provider), result.providers.end())
        << provider;
  }
#endif
}

}  // namespace
}  // namespace capture
