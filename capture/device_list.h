// The cameras an engine can connect: the system's, found by a device
// monitor on the "Video/Source" class, then the virtual ones.
#pragma once

#include <string>
#include <vector>

#include <gst/gst.h>

#include "capture/gst_ptr.h"

namespace capture {

struct Device {
  std::string name;          // display name
  GstPtr<GstDevice> device;  // makes the source element
};

// A started GstDeviceMonitor on video sources. Its bus carries the
// device-removed messages that tell a watcher its camera has gone.
//
// The process has one (processDeviceMonitor), started by the first engine
// and kept running for every later one: starting and stopping device
// providers over and over is where they fail (GStreamer's PipeWire
// provider of Debian 12 frees memory twice in its stop after about a dozen
// init/release cycles), and a running monitor follows cameras plugged in
// or out meanwhile, so each engine lists the cameras present at its start.
class DeviceMonitor {
 public:
  DeviceMonitor() = default;
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;
  ~DeviceMonitor() { stop(); }

  // False when no provider could start (then there are no system cameras).
  bool start();
  void stop();
  bool running() const { return started_; }
  GstDeviceMonitor* get() const { return monitor_.get(); }
  // Null while not running.
  GstBus* bus() const;

 private:
  GstPtr<GstDeviceMonitor> monitor_;
  GstPtr<GstBus> bus_;
  bool started_ = false;
};

// The process's device monitor, made at first use (not started) and never
// destroyed: stopping it at unload could reach providers whose threads have
// gone. Used from one thread at a time (the exports that start engines run
// one at a time).
DeviceMonitor& processDeviceMonitor();

// The system cameras of `monitor` (none when it is not running) in the
// monitor's order, then the virtual cameras, returned in reverse: index 0 is
// the last device enumerated.
std::vector<Device> enumerateDevices(const DeviceMonitor& monitor);

}  // namespace capture
