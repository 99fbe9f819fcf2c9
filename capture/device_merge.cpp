/*
 * Reduces device paths to a key per device instance and drops the entries for which a
 * better-ranked provider lists the same key. The merge needs two passes, because the best entry of
 * a key may come after the ones it displaces. Entries without a rank or a key bypass the
 * comparison and are kept.
 */
#include "capture/device_merge.h"

#include <map>
#include <optional>

namespace capture {

namespace {

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool dropPrefix(std::string& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.erase(0, prefix.size());
  return true;
}

constexpr std::string_view kDirectShowPrefix = "@device:pnp:";

// Lower ranks are preferred.
std::optional<int> rankOf(const ListedDevice& entry) {
  if (entry.provider == kMediaFoundationProvider) {
    std::string head(entry.path.substr(0, kDirectShowPrefix.size()));
    for (char& c : head) c = lowered(c);
    return head == kDirectShowPrefix ? 1 : 0;
  }
  if (entry.provider == kKernelStreamingProvider) return 2;
  return std::nullopt;
}

}  // namespace

std::string deviceInstanceKey(std::string_view path) {
  std::string key(path);
  // Lowering comes first because the prefixes below are matched in lower case.
  for (char& c : key) c = lowered(c);
  dropPrefix(key, kDirectShowPrefix);
  if (!dropPrefix(key, "\\\\?\\")) dropPrefix(key, "\\??\\");
  const std::size_t hash = key.rfind("#{");
  if (hash != std::string::npos) {
    const std::size_t close = key.find('}', hash);
    // In "a#{b}\global" the part starts at 1 and closes at 4, so 4 characters go and "a\global"
    // remains.
    if (close != std::string::npos) key.erase(hash, close + 1 - hash);
  }
  return key;
}

MergedDevices mergeDuplicates(const std::vector<ListedDevice>& entries) {
  // The best-ranked entry of each device instance.
  std::map<std::string, std::pair<int, std::size_t>> best;
  std::vector<std::string> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::optional<int> rank = rankOf(entries[i]);
    if (!rank) continue;
    keys[i] = deviceInstanceKey(entries[i].path);
    if (keys[i].empty()) continue;
    auto [it, inserted] = best.try_emplace(keys[i], *rank, i);
    if (!inserted && *rank < it->second.first) it->second = {*rank, i};
  }
  MergedDevices merged;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto it = keys[i].empty() ? best.end() : best.find(keys[i]);
    // A non-empty key implies a rank, so the dereference holds. For one key with ranks 1, 2, 0,
    // the entries 0 and 1 are dropped with keeper 2; equal ranks both stay.
    if (it != best.end() && *rankOf(entries[i]) > it->second.first) {
      merged.dropped.push_back({i, it->second.second});
    } else {
      merged.kept.push_back(i);
    }
  }
  return merged;
}

}  // namespace capture
