// Each physical camera listed once. On Windows a webcam shows up in Media
// Foundation's provider, which lists it once through Media Foundation and
// once more through DirectShow, and again in Kernel Streaming's provider.
// The entries of one camera carry symbolic links of the same device that
// differ in their prefix, case and device interface class; reduced to the
// device instance they are equal, and two cameras of one model (with
// different instance ids) stay two.
//
// Pure: no GStreamer, so that tables of made-up entries test it anywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

// The device providers whose entries are merged. Linux's providers
// (v4l2deviceprovider, pipewiredeviceprovider, ...) name the same camera
// under other path properties and are left as they are.
inline constexpr std::string_view kMediaFoundationProvider = "mfdeviceprovider";
inline constexpr std::string_view kKernelStreamingProvider = "ksdeviceprovider";

struct ListedDevice {
  std::string provider;  // the factory name of the provider that listed it
  std::string name;      // display name
  std::string path;      // the device's symbolic link (or moniker); empty when unknown
};

struct DroppedDuplicate {
  std::size_t dropped;  // index of the entry left out
  std::size_t keeper;   // index of the entry listed for the same camera
};

struct MergedDevices {
  std::vector<std::size_t> kept;  // indices of the listed entries, in their order
  std::vector<DroppedDuplicate> dropped;
};

// What names the device in a Windows symbolic link or DirectShow moniker:
// lower case, without "@device:pnp:", "\\?\" or "\??\" in front and without
// the "#{interface class}" part; empty for an empty path.
//   "\\?\USB#VID_046D&PID_0825&MI_00#6&2F3A&0&0000#{E5323777-...}\global"
//   -> "usb#vid_046d&pid_0825&mi_00#6&2f3a&0&0000\global"
std::string deviceInstanceKey(std::string_view path);

// Keeps, of the Media Foundation and Kernel Streaming entries with the same
// device instance key, the Media Foundation one (its DirectShow one only
// when Media Foundation's own is missing, the Kernel Streaming one only when
// both are). Entries of other providers, entries without a path and entries
// of one rank with the same key are all kept.
MergedDevices mergeDuplicates(const std::vector<ListedDevice>& entries);

}  // namespace capture
