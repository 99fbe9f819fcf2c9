#include "capture/device_list.h"

#include <algorithm>

#include "capture/virtual_cameras.h"

namespace capture {

bool DeviceMonitor::start() {
  if (started_) return true;
  monitor_ = adopt(gst_device_monitor_new());
  if (!monitor_) return false;
  gst_device_monitor_add_filter(monitor_.get(), "Video/Source", nullptr);
  if (!gst_device_monitor_start(monitor_.get())) {
    monitor_.reset();
    return false;
  }
  bus_ = adopt(gst_device_monitor_get_bus(monitor_.get()));
  started_ = true;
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

}  // namespace

std::vector<Device> enumerateDevices(const DeviceMonitor& monitor) {
  std::vector<Device> devices;
  if (monitor.running()) {
    GList* list = gst_device_monitor_get_devices(monitor.get());
    for (GList* item = list; item; item = item->next) {
      // The list holds one reference per device; each is taken over here.
      devices.push_back(describe(adopt(static_cast<GstDevice*>(item->data))));
    }
    g_list_free(list);
  }
  for (auto& device : virtualCamerasFromEnvironment()) devices.push_back(describe(std::move(device)));
  std::reverse(devices.begin(), devices.end());
  return devices;
}

}  // namespace capture
