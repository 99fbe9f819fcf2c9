/*
 * Builds the bin behind a virtual camera from a launch description. virtualSourceDescription
 * appends the adaptation chain and names its last element, and makeVirtualSource looks that name
 * up again, so a description without it is refused. Each check that fails returns a status and
 * words, and the smart pointers release whatever was built so far.
 */
#include "capture/virtual_source.h"

#include "capture/element_files.h"
#include "capture/launch_properties.h"

namespace capture {
namespace {

// The element that ends every virtual camera's description; its output is
// the bin's.
constexpr const char* kOutputName = "tobrel-virtual-output";

VirtualSource refusal(Status status, std::string detail) { return {nullptr, status, std::move(detail)}; }

}  // namespace

std::string virtualSourceDescription(const std::string& source) {
  return source + " ! videorate ! videoconvert ! videoscale name=" + kOutputName;
}

VirtualSource makeVirtualSource(const std::string& description, const gchar* name) {
  // Checked first: the parser would print GLib's warning and go on.
  if (std::string rejected = rejectedProperty(description); !rejected.empty()) {
    return refusal(Status::InvalidArgument, std::move(rejected));
  }
  GError* rawError = nullptr;
  // With the fatal-errors flag, a recoverable problem such as a missing element fails the parse
  // instead of leaving a partial bin.
  GstElement* parsed =
      gst_parse_bin_from_description_full(description.c_str(), FALSE, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &rawError);
  const GstPtr<GError> error(rawError);
  GstPtr<GstElement> bin = sinkFloating(parsed);
  if (!bin || error) {
    return refusal(Status::PipelineFailure, std::string("does not parse: ") + (error ? error->message : "no element"));
  }
  const GstPtr<GstElement> output(gst_bin_get_by_name(GST_BIN(bin.get()), kOutputName));
  const GstPtr<GstPad> outputPad(output ? gst_element_get_static_pad(output.get(), "src") : nullptr);
  // The pad must be free, because a ghost pad cannot target a pad that already has a peer.
  if (!outputPad || gst_pad_is_linked(outputPad.get())) {
    return refusal(Status::PipelineFailure, "has no video output");
  }
  // This check reads the elements themselves, so it has to follow the parse.
  if (std::string refused = refusedElementFile(GST_BIN(bin.get())); !refused.empty()) {
    return refusal(Status::InvalidArgument, std::move(refused));
  }
  if (!gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", outputPad.get()))) {
    return refusal(Status::PipelineFailure, "has no video output");
  }
  if (name) gst_object_set_name(GST_OBJECT(bin.get()), name);
  return {std::move(bin), Status::Done, {}};
}

}  // namespace capture
