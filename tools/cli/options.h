// Command-line parsing shared by the tools: options of the form
// `--name value`, `--name=value` and `--flag`, and the number formats they
// take. Every parser reports a refusal as text; none throws.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tools {

class Options {
 public:
  // `valued` names the options that take a value, `flags` those that take
  // none. Returns false with `error` set for an unknown option or a missing
  // value.
  bool parse(int argc, const char* const* argv, const std::set<std::string>& valued, const std::set<std::string>& flags,
             std::string& error);

  bool has(const std::string& name) const { return values_.count(name) != 0; }
  // The last value given for `name`, or `fallback`.
  std::string value(const std::string& name, const std::string& fallback = {}) const;
  // Every value given for `name`, in order (an option may be repeated).
  std::vector<std::string> values(const std::string& name) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> positional_;
};

// Whole-text number parsers: nullopt for empty text, trailing characters,
// out-of-range values and (for doubles) NaN or infinity.
std::optional<int> parseInt(const std::string& text);
std::optional<double> parseDouble(const std::string& text);
// "640x480" -> {640, 480}; both parts positive.
std::optional<std::pair<int, int>> parseSize(const std::string& text);
// "600,620" -> {600, 620}; also "600" -> {600, 600} when `allowSingle`.
std::optional<std::pair<double, double>> parsePair(const std::string& text, bool allowSingle);

// Option `name`, when given, as a whole number or a number from `low` to
// `high` into `out` (left as it is when the option is absent). False with
// `error` ("--name must be a whole number from 1 to 10") for a value that is
// not one.
bool readIntOption(const Options& options, const char* name, int low, int high, int& out, std::string& error);
bool readDoubleOption(const Options& options, const char* name, double low, double high, double& out,
                      std::string& error);

}  // namespace tools
