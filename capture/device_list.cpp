#include "capture/device_list.h"

#include <algorithm>

#include "capture/diagnostics.h"
#include "capture/virtual_cameras.h"

namespace capture {

bool DeviceMonitor::start() {
  if (started_) return true;
  monitor_ = adopt(gst_device_monitor_new());
  if (!monitor_) return false;
  gst_device_monitor_add_filter(monitor_.get(), "Video/Source", nullptr);
  if (!gst_device_monitor_start(monitor_.get())) {
    GST_CAT_INFO(diagnostics::devices(), "the device monitor did not start: no system cameras are listed");
    monitor_.reset();
    return false;
  }
  bus_ = adopt(gst_device_monitor_get_bus(monitor_.get()));
  started_ = true;
  if (gchar** providers = gst_device_monitor_get_providers(monitor_.get())) {
    for (gchar** provider = providers; *provider; ++provider)
      GST_CAT_INFO(diagnostics::devices(), "device provider %s started", *provider);
    g_strfreev(providers);
  }
  return true;
}

void DeviceMonitor::stop() {
  if (started_) gst_device_monitor_stop(monitor_.get());
  started_ = false;
  bus_.reset();
  monitor_.reset();
}

GstBus* DeviceMonitor::bus() const { return started_ ? bus_.get() : nullptr; }

namespace {

Device describe(GstPtr<GstDevice> device) {
  GstPtr<gchar> name(gst_device_get_display_name(device.get()));
  return Device{name ? std::string(name.get()) : std::string(), std::move(device)};
}

// The factory name of the provider that listed `device`, its parent.
std::string providerOf(GstDevice* device) {
  GstPtr<GstObject> parent(gst_object_get_parent(GST_OBJECT(device)));
  if (!parent || !GST_IS_DEVICE_PROVIDER(parent.get())) return "an unknown provider";
  GstDeviceProviderFactory* factory = gst_device_provider_get_factory(GST_DEVICE_PROVIDER(parent.get()));
  return factory ? GST_OBJECT_NAME(factory) : GST_OBJECT_NAME(parent.get());
}

}  // namespace

std::vector<Device> enumerateDevices(const DeviceMonitor& monitor) {
  std::vector<Device> devices;
  if (monitor.running()) {
    GList* list = gst_device_monitor_get_devices(monitor.get());
    for (GList* item = list; item; item = item->next) {
      // The list holds one reference per device; each is taken over here.
      devices.push_back(describe(adopt(static_cast<GstDevice*>(item->data))));
      GST_CAT_INFO(diagnostics::devices(), "%s lists the camera \"%s\"",
                   providerOf(devices.back().device.get()).c_str(), devices.back().name.c_str());
    }
    g_list_free(list);
  }
  for (auto& device : virtualCamerasFromEnvironment()) {
    devices.push_back(describe(std::move(device)));
    GST_CAT_INFO(diagnostics::devices(), "%s lists the virtual camera \"%s\"", kVirtualCamerasVariable,
                 devices.back().name.c_str());
  }
  std::reverse(devices.begin(), devices.end());
  return devices;
}

}  // namespace capture
