#include "capture/launch_properties.h"

#include <cctype>

#include <gst/gst.h>

#include "capture/gst_ptr.h"

namespace capture {
namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The characters of an element, property or reference name in a launch
// description (':' for child properties such as `child::key`).
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '%' || c == ':';
}

// Reads a launch description token by token, as GStreamer's parser does,
// far enough to tell element names and their `key=value` assignments from
// links, caps, references, URIs and bins.
class LaunchReader {
 public:
  explicit LaunchReader(std::string_view text) : text_(text) {}

  std::vector<LaunchElement> elements() {
    std::vector<LaunchElement> found;
    bool inElement = false;  // the next assignments belong to found.back()
    while (skipSpaces()) {
      const char c = text_[pos_];
      if (c == '!') {
        skipLink();
        inElement = false;
      } else if (c == '(' || c == ')' || !isNameChar(c)) {
        // Bins, and tokens that are no name (a reference `.name`, a path):
        // what follows is not a known element's.
        pos_ = c == '(' || c == ')' ? pos_ + 1 : endOfToken();
        inElement = false;
      } else {
        std::string name = readName();
        const std::size_t afterName = pos_;
        skipSpaces();
        if (pos_ < text_.size() && text_[pos_] == '=') {
          ++pos_;
          skipSpaces();
          std::string value = readValue();
          if (inElement) found.back().assignments.push_back({std::move(name), std::move(value)});
        } else if (afterName < text_.size() && !isSpace(text_[afterName]) && text_[afterName] != '!' &&
                   text_[afterName] != '(' && text_[afterName] != ')') {
          // `name.pad`, `uri://...`, `a/b`: a reference or a URI element.
          pos_ = endOfToken();
          inElement = false;
        } else {
          pos_ = afterName;
          found.push_back(LaunchElement{std::move(name), {}});
          inElement = true;
        }
      }
    }
    return found;
  }

 private:
  // False at the end of the text.
  bool skipSpaces() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    return pos_ < text_.size();
  }

  // A link: '!' alone, or "! caps !" where the caps run to the next '!'.
  void skipLink() {
    ++pos_;
    std::size_t at = pos_;
    while (at < text_.size() && isSpace(text_[at])) ++at;
    std::size_t word = at;
    while (word < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[word])) || text_[word] == '-')) {
      ++word;
    }
    if (word > at && word < text_.size() && text_[word] == '/') {
      const std::size_t next = text_.find('!', word);
      pos_ = next == std::string_view::npos ? text_.size() : next + 1;
    }
  }

  std::string readName() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isNameChar(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // Up to the next space outside quotes; a backslash escapes one character.
  std::size_t endOfToken() const {
    std::size_t at = pos_;
    char quote = 0;
    while (at < text_.size() && (quote || !isSpace(text_[at]))) {
      const char c = text_[at];
      if (c == '\\' && at + 1 < text_.size()) {
        at += 2;
        continue;
      }
      if (quote && c == quote) {
        quote = 0;
      } else if (!quote && (c == '"' || c == '\'')) {
        quote = c;
      }
      ++at;
    }
    return at;
  }

  // A quoted or bare value, its quotes dropped and its escapes resolved.
  std::string readValue() {
    const std::size_t end = endOfToken();
    std::string_view raw = text_.substr(pos_, end - pos_);
    pos_ = end;
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
      raw = raw.substr(1, raw.size() - 2);
    }
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
      value.push_back(raw[i]);
    }
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

struct ClassDeleter {
  void operator()(gpointer klass) const { g_type_class_unref(klass); }
};

// The class of the elements `factory` makes, or null when no such element
// can be made.
std::unique_ptr<void, ClassDeleter> elementClass(const std::string& factory) {
  GstPtr<GstElementFactory> found(gst_element_factory_find(factory.c_str()));
  if (!found) return nullptr;
  GstPtr<GstPluginFeature> loaded(gst_plugin_feature_load(GST_PLUGIN_FEATURE(found.get())));
  if (!loaded) return nullptr;
  const GType type = gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded.get()));
  if (type == G_TYPE_INVALID) return nullptr;
  return std::unique_ptr<void, ClassDeleter>(g_type_class_ref(type));
}

// True when `text` reads as a value of the property but GLib would refuse
// to set it as it is (out of range, not one of the allowed values).
bool outOfRange(GParamSpec* spec, const std::string& text) {
  if (!spec || !(spec->flags & G_PARAM_WRITABLE) || (spec->flags & G_PARAM_LAX_VALIDATION)) return false;
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(spec));
  const bool refused =
      gst_value_deserialize_with_pspec(&value, text.c_str(), spec) && g_param_value_validate(spec, &value);
  g_value_unset(&value);
  return refused;
}

bool isChildKey(const std::string& key) { return key.find("::") != std::string::npos; }

// Whether `key` ("child::property", or deeper "a::b::property") names a
// property of a child of `object` that refuses `value`.
bool childRefuses(GstObject* object, const std::string& key, const std::string& value) {
  if (!GST_IS_CHILD_PROXY(object)) return false;
  GObject* rawTarget = nullptr;
  GParamSpec* spec = nullptr;  // owned by the target's class
  if (!gst_child_proxy_lookup(GST_CHILD_PROXY(object), key.c_str(), &rawTarget, &spec)) return false;
  const bool refused = outOfRange(spec, value);
  g_object_unref(rawTarget);
  return refused;
}

bool handles(GstElementFactory* factory, const gchar* protocol) {
  const gchar* const* protocols = gst_element_factory_get_uri_protocols(factory);
  for (; protocols && *protocols; ++protocols) {
    if (g_ascii_strcasecmp(*protocols, protocol) == 0) return true;
  }
  return false;
}

// The source element that `uri` makes, without the URI where it cannot
// take it here (a Windows file URI without a drive is refused by filesrc,
// which makes the same element for any local path).
GstPtr<GstElement> sourceForUri(const std::string& uri) {
  if (GstElement* made = gst_element_make_from_uri(GST_URI_SRC, uri.c_str(), nullptr, nullptr)) {
    return sinkFloating(made);
  }
  const GstPtr<gchar> protocol(gst_uri_get_protocol(uri.c_str()));
  if (!protocol) return nullptr;
  GList* factories = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_SRC, GST_RANK_NONE);
  GstElementFactory* best = nullptr;
  for (GList* item = factories; item; item = item->next) {
    auto* factory = static_cast<GstElementFactory*>(item->data);
    if (gst_element_factory_get_uri_type(factory) != GST_URI_SRC || !handles(factory, protocol.get())) continue;
    if (!best || gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)) >
                     gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(best)))
      best = factory;
  }
  GstPtr<GstElement> made = best ? sinkFloating(gst_element_factory_create(best, nullptr)) : nullptr;
  gst_plugin_feature_list_free(factories);
  return made;
}

// Whether the child property `key` of an element of `factory` with the
// assignments `element` would be refused. The child is looked up in a new
// element of the factory (children made with their parent, such as
// playbin's playsink). A source that an element makes from its URI only
// once it runs (uridecodebin's "source") is the element that URI makes.
// A child that appears in no other way cannot be known beforehand.
bool childPropertyRefused(const LaunchElement& element, const LaunchAssignment& child) {
  const GstPtr<GstElement> made = sinkFloating(gst_element_factory_make(element.factory.c_str(), nullptr));
  if (!made) return false;
  if (childRefuses(GST_OBJECT(made.get()), child.key, child.value)) return true;
  constexpr std::string_view kSource = "source::";
  if (!std::string_view(child.key).starts_with(kSource)) return false;
  for (const LaunchAssignment& assignment : element.assignments) {
    if (assignment.key != "uri" || !gst_uri_is_valid(assignment.value.c_str())) continue;
    const GstPtr<GstElement> source = sourceForUri(assignment.value);
    if (!source) return false;
    const std::string key = child.key.substr(kSource.size());
    if (isChildKey(key)) return childRefuses(GST_OBJECT(source.get()), key, child.value);
    return outOfRange(g_object_class_find_property(G_OBJECT_GET_CLASS(source.get()), key.c_str()), child.value);
  }
  return false;
}

std::string refusal(const std::string& factory, const LaunchAssignment& assignment) {
  return "sets " + factory + " " + assignment.key + "=" + assignment.value + ", outside the property's range";
}

}  // namespace

std::vector<LaunchElement> launchElements(std::string_view description) { return LaunchReader(description).elements(); }

std::vector<LaunchProperty> launchProperties(std::string_view description) {
  std::vector<LaunchProperty> properties;
  for (const LaunchElement& element : launchElements(description)) {
    for (const LaunchAssignment& assignment : element.assignments) {
      if (!isChildKey(assignment.key)) properties.push_back({element.factory, assignment.key, assignment.value});
    }
  }
  return properties;
}

std::string rejectedProperty(std::string_view description) {
  for (const LaunchElement& element : launchElements(description)) {
    const auto klass = elementClass(element.factory);
    if (!klass) continue;
    for (const LaunchAssignment& assignment : element.assignments) {
      const bool refused =
          isChildKey(assignment.key)
              ? childPropertyRefused(element, assignment)
              : outOfRange(g_object_class_find_property(G_OBJECT_CLASS(klass.get()), assignment.key.c_str()),
                           assignment.value);
      if (refused) return refusal(element.factory, assignment);
    }
  }
  return {};
}

}  // namespace capture
