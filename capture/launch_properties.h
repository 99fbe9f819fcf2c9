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

// One `key=value` of an element, `key` also a child's (`child::key`).
struct LaunchAssignment {
  std::string key;
  std::string value;  // unquoted and unescaped
};

// An element named by its factory, with its assignments in order.
struct LaunchElement {
  std::string factory;
  std::vector<LaunchAssignment> assignments;
};

// The elements named by factory in `description`, in order. References
// (`name.`), caps, bins and URI elements are not listed.
std::vector<LaunchElement> launchElements(std::string_view description);

// The property assignments of the elements named by factory in
// `description`, in order. Assignments to references (`name.`), caps, bins
// and child objects (`child::key`) are not listed.
std::vector<LaunchProperty> launchProperties(std::string_view description);

// Why a property of `description` would not be set as written: a known
// element's writable property, or a property of one of its children, given
// a value that reads as the property's type but lies outside its range.
// Empty when there is none. A child's property is resolved on a child made
// with its parent, or on the source a parent makes from its "uri" (the
// child "source"); other children appear only once the pipeline runs and
// are left alone. Unknown factories, properties and unreadable values are
// left to the parser, which reports them as errors.
std::string rejectedProperty(std::string_view description);

}  // namespace capture
