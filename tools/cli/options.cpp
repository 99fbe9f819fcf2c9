/*
 * Sorts a command line into positional arguments and named options, and turns option text into
 * checked numbers. parse() must run first: it stores each option's values as text in the order
 * given, without judging them. The readers then fetch that text by name, convert it with the
 * strict parsers, which give nullopt unless the whole text fits, and check the range.
 */
#include "tools/cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tools {

bool Options::parse(int argc, const char* const* argv, const std::set<std::string>& valued,
                    const std::set<std::string>& flags, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Anything without a leading "--" is positional, and so are "-", "-5" and a bare "--", which
    // is too short to name an option.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      positional_.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::optional<std::string> inlineValue;
    // Only the first '=' splits, so "--name=a=b" gives the value "a=b".
    if (const auto eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    if (flags.count(name)) {
      if (inlineValue) {
        error = "option --" + name + " takes no value";
        return false;
      }
      values_[name].push_back("1");
    } else if (valued.count(name)) {
      if (inlineValue) {
        values_[name].push_back(*inlineValue);
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like, so a value may start with a dash; the
        // increment keeps it from being parsed again.
        values_[name].push_back(argv[++i]);
      } else {
        error = "option --" + name + " needs a value";
        return false;
      }
    } else {
      error = "unknown option --" + name;
      return false;
    }
  }
  return true;
}

// When an option is repeated the last value wins; values() returns them all in order.
std::string Options::value(const std::string& name, const std::string& fallback) const {
  const auto it = values_.find(name);
  return it == values_.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> Options::values(const std::string& name) const {
  const auto it = values_.find(name);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<int> parseInt(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // `end` must reach the terminator, so "12px" is refused, as is "0x10" in base 10. The int limits
  // matter where long is wider than int.
  if (errno != 0 || *end != '\0' || value < std::numeric_limits<int>::min() ||
      value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

std::optional<double> parseDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // "1e999" is caught by errno, while "inf" and "nan" parse without error and need the isfinite
  // test.
  if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "640x480" gives {640, 480}; "640x480x3" fails because everything after the first 'x', "480x3",
// must be one number.
std::optional<std::pair<int, int>> parseSize(const std::string& text) {
  const auto x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  const auto width = parseInt(text.substr(0, x));
  const auto height = parseInt(text.substr(x + 1));
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return std::pair{*width, *height};
}

// "1.5,2" gives {1.5, 2}; with allowSingle, "2" gives {2, 2}. A third number is refused, since
// "2,3" is not a number.
std::optional<std::pair<double, double>> parsePair(const std::string& text, bool allowSingle) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) {
    if (!allowSingle) return std::nullopt;
    const auto value = parseDouble(text);
    if (!value) return std::nullopt;
    return std::pair{*value, *value};
  }
  const auto first = parseDouble(text.substr(0, comma));
  const auto second = parseDouble(text.substr(comma + 1));
  if (!first || !second) return std::nullopt;
  return std::pair{*first, *second};
}

// An absent option succeeds and leaves `out` alone, so the caller sets the default beforehand.
// Both limits are allowed values, and `out` is also unchanged on failure.
bool readIntOption(const Options& options, const char* name, int low, int high, int& out, std::string& error) {
  if (!options.has(name)) return true;
  const auto value = parseInt(options.value(name));
  if (!value || *value < low || *value > high) {
    error = std::string("--") + name + " must be a whole number from " + std::to_string(low) + " to " +
            std::to_string(high);
    return false;
  }
  out = *value;
  return true;
}

bool readDoubleOption(const Options& options, const char* name, double low, double high, double& out,
                      std::string& error) {
  if (!options.has(name)) return true;
  const auto value = parseDouble(options.value(name));
  if (!value || *value < low || *value > high) {
    char text[160];
    // snprintf cuts a long message to fit the buffer; %g prints limits briefly, 0.5 rather than
    // 0.500000.
    std::snprintf(text, sizeof text, "--%s must be a number from %g to %g", name, low, high);
    error = text;
    return false;
  }
  out = *value;
  return true;
}

}  // namespace tools
