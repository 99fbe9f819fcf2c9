/*
 * Lists the cameras an engine can connect, the system's through a GStreamer device monitor and the
 * virtual ones from the environment. enumerateDevices asks a running monitor for its devices,
 * describes each by provider, name and path, lets mergeDuplicates choose which entries stay,
 * appends the virtual cameras and reverses the whole list. The monitor has to be started first, or
 * the result holds virtual cameras alone. Each Device owns its GstDevice reference, which is moved
 * from list to list, not copied.
 */
#include "capture/device_list.h"

#include <algorithm>

#include "capture/device_merge.h"
#include "capture/diagnostics.h"
#include "capture/virtual_cameras.h"

namespace capture {

// Calling it again while started changes nothing. A failed start drops the monitor, so started_
// stays false, bus() gives null and a later call tries afresh with a new one.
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

// The GStreamer stop is guarded by started_, so a second call, or the destructor after an explicit
// stop, finds nothing left to do.
void DeviceMonitor::stop() {
  if (started_) gst_device_monitor_stop(monitor_.get());
  started_ = false;
  bus_.reset();
  monitor_.reset();
}

GstBus* DeviceMonitor::bus() const { return started_ ? bus_.get() : nullptr; }

DeviceMonitor& processDeviceMonitor() {
  // Deliberately leaked, as PluginState is.
  static DeviceMonitor* const monitor = new DeviceMonitor();
  return *monitor;
}

namespace {

Device describe(GstPtr<GstDevice> device) {
  GstPtr<gchar> name(gst_device_get_display_name(device.get()));
  return Device{name ? std::string(name.get()) : std::string(), std::move(device)};
}

// The factory name of the provider that listed `device`, its parent; empty
// when there is none.
std::string providerOf(GstDevice* device) {
  GstPtr<GstObject> parent(gst_object_get_parent(GST_OBJECT(device)));
  if (!parent || !GST_IS_DEVICE_PROVIDER(parent.get())) return {};
  GstDeviceProviderFactory* factory = gst_device_provider_get_factory(GST_DEVICE_PROVIDER(parent.get()));
  // The factory is borrowed and not released here; its name is copied into the returned string
  // before `parent` gives up its reference.
  return factory ? GST_OBJECT_NAME(factory) : GST_OBJECT_NAME(parent.get());
}

// The device's system path: Media Foundation's provider (like v4l2's) puts
// it into the properties as "device.path"; Kernel Streaming's only has the
// object property "path".
std::string pathOf(GstDevice* device) {
  std::string path;
  if (const GstPtr<GstStructure> properties{gst_device_get_properties(device)}) {
    if (const gchar* value = gst_structure_get_string(properties.get(), "device.path")) path = value;
  }
  if (!path.empty()) return path;
  GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(device), "path");
  // g_object_get writes a gchar* through the pointer given, so the property must exist, hold a
  // string and be readable before it is asked for.
  if (property && property->value_type == G_TYPE_STRING && (property->flags & G_PARAM_READABLE)) {
    gchar* value = nullptr;
    g_object_get(device, "path", &value, nullptr);
    const GstPtr<gchar> owned(value);
    if (owned) path = owned.get();
  }
  return path;
}

// The pointer can lead into `provider` itself, so it lasts only as long as that string.
const char* shown(const std::string& provider) { return provider.empty() ? "an unknown provider" : provider.c_str(); }

// The monitor's cameras, each physical one once.
std::vector<Device> systemCameras(const DeviceMonitor& monitor) {
  std::vector<Device> listed;
  std::vector<ListedDevice> entries;
  GList* list = gst_device_monitor_get_devices(monitor.get());
  for (GList* item = list; item; item = item->next) {
    // The list holds one reference per device; each is taken over here.
    listed.push_back(describe(adopt(static_cast<GstDevice*>(item->data))));
    GstDevice* device = listed.back().device.get();
    entries.push_back(ListedDevice{providerOf(device), listed.back().name, pathOf(device)});
    GST_CAT_INFO(diagnostics::devices(), "%s lists the camera \"%s\" (%s)", shown(entries.back().provider),
                 entries.back().name.c_str(), entries.back().path.c_str());
  }
  g_list_free(list);

  // `entries` and `listed` were filled in step, so an index from the merge fits both.
  const MergedDevices merged = mergeDuplicates(entries);
  for (const DroppedDuplicate& duplicate : merged.dropped) {
    const ListedDevice& dropped = entries[duplicate.dropped];
    const ListedDevice& keeper = entries[duplicate.keeper];
    GST_CAT_INFO(diagnostics::devices(), "the camera \"%s\" of %s (%s) is left out: %s lists it as \"%s\" (%s)",
                 dropped.name.c_str(), shown(dropped.provider), dropped.path.c_str(), shown(keeper.provider),
                 keeper.name.c_str(), keeper.path.c_str());
  }
  std::vector<Device> devices;
  for (std::size_t index : merged.kept) devices.push_back(std::move(listed[index]));
  return devices;
}

}  // namespace

std::vector<Device> enumerateDevices(const DeviceMonitor& monitor) {
  std::vector<Device> devices;
  if (monitor.running()) devices = systemCameras(monitor);
  for (auto& device : virtualCamerasFromEnvironment()) {
    devices.push_back(describe(std::move(device)));
    GST_CAT_INFO(diagnostics::devices(), "%s lists the virtual camera \"%s\"", kVirtualCamerasVariable,
                 devices.back().name.c_str());
  }
  // With system cameras A and B and a virtual camera V, the list A, B, V becomes V, B, A, so index
  // 0 is V.
  std::reverse(devices.begin(), devices.end());
  return devices;
}

}  // namespace capture
