// Property values in a GStreamer launch description, checked against the
// elements' own parameter specs before the description is parsed.
//
// The parser sets each `key=value` with g_object_set_property, and GLib
// answers a value outside the property's range by printing a warning to the
// process's stderr and keeping the default: the element is made all the
// same. A virtual camera must instead be refused, silently, so its
// description is checked here first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace capture {

// One `key=value` written after an element's factory name.
struct LaunchProperty {
  std::string factory;
  std::string key;
  std::string value;  // unquoted and unescaped, as the parser reads it

  bool operator==(const LaunchProperty&) const = default;
};

// The property assignments of the elements named by factory in
// `description`, in order. Assignments to references (`name.`), caps, bins
// and child objects (`child::key`) are not listed.
std::vector<LaunchProperty> launchProperties(std::string_view description);

// Why a property of `description` would not be set as written: a known
// element's writable property given a value that reads as the property's
// type but lies outside its range. Empty when there is none. Unknown
// factories, properties and unreadable values are left to the parser, which
// reports them as errors.
std::string rejectedProperty(std::string_view description);

}  // namespace capture
