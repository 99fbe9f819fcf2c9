#include "capture/mode_list.h"

#include <algorithm>
#include <optional>

namespace capture {
namespace {

// A fixed int, or the maximum of an int range.
std::optional<int> largestInt(const GValue* value) {
  if (!value) return std::nullopt;
  if (G_VALUE_HOLDS_INT(value)) return g_value_get_int(value);
  if (GST_VALUE_HOLDS_INT_RANGE(value)) return gst_value_get_int_range_max(value);
  return std::nullopt;
}

// A fixed fraction, or the maximum of a fraction range; copied into `out`.
bool largestFraction(const GValue* value, int* numerator, int* denominator) {
  if (!value) return false;
  if (GST_VALUE_HOLDS_FRACTION(value)) {
    *numerator = gst_value_get_fraction_numerator(value);
    *denominator = gst_value_get_fraction_denominator(value);
    return true;
  }
  if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
    const GValue* max = gst_value_get_fraction_range_max(value);
    *numerator = gst_value_get_fraction_numerator(max);
    *denominator = gst_value_get_fraction_denominator(max);
    return true;
  }
  return false;
}

// The mode of one normalised structure, or nothing when it has no usable size.
std::optional<Mode> modeOf(const GstStructure* structure, const GstCapsFeatures* features) {
  const auto width = largestInt(gst_structure_get_value(structure, "width"));
  const auto height = largestInt(gst_structure_get_value(structure, "height"));
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;

  GstPtr<GstStructure> fixed(gst_structure_copy(structure));
  gst_structure_set(fixed.get(), "width", G_TYPE_INT, *width, "height", G_TYPE_INT, *height, nullptr);
  Mode mode;
  mode.info.width = *width;
  mode.info.height = *height;
  int numerator = 0;
  int denominator = 1;
  if (largestFraction(gst_structure_get_value(structure, "framerate"), &numerator, &denominator)) {
    mode.info.rate = rateFromFraction(numerator, denominator);
    gst_structure_set(fixed.get(), "framerate", GST_TYPE_FRACTION, numerator, denominator, nullptr);
  }
  mode.caps = adopt(gst_caps_new_empty());
  gst_caps_append_structure_full(mode.caps.get(), fixed.release(),
                                 features ? gst_caps_features_copy(features) : nullptr);
  return mode;
}

// The fields whose lists make separate modes.
bool expandsIntoModes(GQuark field) {
  static const GQuark fields[] = {g_quark_from_static_string("width"), g_quark_from_static_string("height"),
                                  g_quark_from_static_string("format"), g_quark_from_static_string("framerate")};
  for (const GQuark f : fields)
    if (f == field) return true;
  return false;
}

// Drops list-valued fields other than size, format and rate (colorimetry or
// chroma-site choices, say): the device picks one of them, and normalising
// would otherwise repeat every mode once per choice.
gboolean dropOtherLists(GQuark field, GValue* value, gpointer) {
  return expandsIntoModes(field) || !GST_VALUE_HOLDS_LIST(value);
}

}  // namespace

int rateFromFraction(std::int64_t numerator, std::int64_t denominator) {
  if (numerator <= 0 || denominator <= 0) return 0;
  return static_cast<int>(numerator / denominator);
}

std::vector<Mode> listModes(const GstCaps* deviceCaps) {
  std::vector<Mode> modes;
  if (!deviceCaps || gst_caps_is_any(deviceCaps)) return modes;
  const guint structures = gst_caps_get_size(deviceCaps);
  for (guint i = 0; i < structures; ++i) {
    // Normalising structure by structure keeps the device's own order; the
    // whole caps normalised at once would append expansions at the end.
    GstPtr<GstCaps> single(gst_caps_new_empty());
    const GstCapsFeatures* features = gst_caps_get_features(deviceCaps, i);
    GstStructure* structure = gst_structure_copy(gst_caps_get_structure(deviceCaps, i));
    gst_structure_filter_and_map_in_place(structure, dropOtherLists, nullptr);
    gst_caps_append_structure_full(single.get(), structure, features ? gst_caps_features_copy(features) : nullptr);
    GstPtr<GstCaps> normal(gst_caps_normalize(single.release()));
    for (guint j = 0; j < gst_caps_get_size(normal.get()); ++j) {
      if (auto mode = modeOf(gst_caps_get_structure(normal.get(), j), gst_caps_get_features(normal.get(), j))) {
        modes.push_back(std::move(*mode));
      }
    }
  }
  std::reverse(modes.begin(), modes.end());
  return modes;
}

}  // namespace capture
