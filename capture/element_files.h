// The local files the elements of a virtual camera will open, checked before
// the camera is listed or its pipeline runs. An element opens its file on
// its streaming thread when the pipeline starts, and stopping the pipeline
// waits for that thread: a FIFO (which blocks open() until its other end
// comes), a device or a folder there would hang the host's grab or stream
// for ever. So every file is opened here as input files are (without
// blocking, regular files only), and a written file must be a regular file
// or a new one.
//
// Files are found whatever the element: a source's file URI (filesrc), the
// printf pattern of a numbered sequence (multifilesrc, every file from its
// first index up to its last or the first one missing), the "uri" property
// of elements that make their source later (uridecodebin), and a sink's
// file URI (filesink).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gst/gst.h>

namespace capture {

// Why an element of `bin` cannot be given the files it names: "reads PATH,
// which cannot be read", "writes PATH, which is not a regular file", or a
// file pattern that is not one; empty when every file is fine.
std::string refusedElementFile(GstBin* bin);

// The file name a numbered sequence's `pattern` gives for `index`: literal
// text, "%%" and at most one conversion of the int index (d, i, u, x, X or
// o, with flags and a width and precision of at most three digits each).
// Nullopt for any other pattern, which would read arguments the element
// never passes.
std::optional<std::string> fileOfPattern(std::string_view pattern, int index);

}  // namespace capture
