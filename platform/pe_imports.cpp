/*
 * Walks a Windows module's bytes from the DOS header to the PE header, the optional header's data
 * directories, the section table and last the import table, collecting one DLL name per
 * descriptor. Every read goes through Bytes, which gives nullopt for a place outside the data, and
 * fileOffsetOf turns load addresses into file positions. The result is all or nothing: a failure
 * at any step gives an empty list, not the names found so far.
 */
#include "platform/pe_imports.h"

#include <optional>

namespace platform {
namespace {

// Little-endian reads that fail instead of reading past the end.
class Bytes {
 public:
  explicit Bytes(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  std::optional<std::uint32_t> read(std::uint64_t offset, int width) const {
    // Subtracting from the size, not adding to the offset, keeps a huge offset from wrapping round
    // and passing.
    if (offset > bytes_.size() || bytes_.size() - offset < static_cast<std::uint64_t>(width)) return std::nullopt;
    std::uint32_t value = 0;
    // Starts at the highest byte: 4D 5A in the file reads as 0x5A4D.
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes_[offset + i];
    return value;
  }
  std::optional<std::uint32_t> u16(std::uint64_t offset) const { return read(offset, 2); }
  std::optional<std::uint32_t> u32(std::uint64_t offset) const { return read(offset, 4); }

  // The NUL-terminated text at `offset`, at most `limit` characters.
  std::optional<std::string> text(std::uint64_t offset, std::size_t limit) const {
    std::string out;
    for (std::uint64_t at = offset; at < bytes_.size() && out.size() <= limit; ++at) {
      if (bytes_[at] == 0) return out;
      out.push_back(static_cast<char>(bytes_[at]));
    }
    return std::nullopt;
  }

 private:
  // Not a copy: the vector must outlive this reader.
  const std::vector<std::uint8_t>& bytes_;
};

struct Section {
  std::uint32_t address, size, fileOffset, fileSize;
};

// Where in the file the loaded image's address `rva` lies.
std::optional<std::uint64_t> fileOffsetOf(const std::vector<Section>& sections, std::uint32_t rva) {
  for (const Section& section : sections) {
    // With address 0x2000, size 0x1800, fileOffset 0x800 and fileSize 0x1000, rva 0x2010 gives
    // 0x810, while 0x3400 is inside the section but past its file data.
    const std::uint64_t extent = section.size > section.fileSize ? section.size : section.fileSize;
    if (rva >= section.address && rva - section.address < extent) {
      const std::uint64_t within = rva - section.address;
      if (within >= section.fileSize) return std::nullopt;  // zero-filled at load, not in the file
      return std::uint64_t{section.fileOffset} + within;
    }
  }
  return std::nullopt;
}

constexpr std::uint32_t kPe32 = 0x10b;
constexpr std::uint32_t kPe32Plus = 0x20b;
constexpr int kImportDirectory = 1;
constexpr std::size_t kMaxName = 260;       // MAX_PATH
constexpr int kMaxImports = 4096;           // far above any real module
constexpr std::uint32_t kMaxSections = 96;  // the PE format's own limit

}  // namespace

std::vector<std::string> importedModuleNames(const std::vector<std::uint8_t>& data) {
  const Bytes bytes(data);
  // An empty optional never equals a value, so data too short to read fails here too.
  if (bytes.u16(0) != 0x5a4du) return {};  // "MZ"
  const auto header = bytes.u32(0x3c);
  if (!header || bytes.u32(*header) != 0x00004550u) return {};  // "PE\0\0"
  const std::uint64_t coff = std::uint64_t{*header} + 4;
  const auto sectionCount = bytes.u16(coff + 2);
  const auto optionalSize = bytes.u16(coff + 16);
  const std::uint64_t optional = coff + 20;
  const auto magic = bytes.u16(optional);
  if (!sectionCount || !optionalSize || !magic || *sectionCount > kMaxSections) return {};
  if (*magic != kPe32 && *magic != kPe32Plus) return {};
  // The directories follow the fixed fields, which are 16 bytes longer in PE32+; their count is
  // the four bytes just before them.
  const std::uint64_t directories = optional + (*magic == kPe32 ? 96 : 112);
  const auto directoryCount = bytes.u32(directories - 4);
  if (!directoryCount || *directoryCount <= kImportDirectory) return {};
  if (directories + 8 * (kImportDirectory + 1) > optional + *optionalSize) return {};
  const auto importRva = bytes.u32(directories + 8 * kImportDirectory);
  if (!importRva || *importRva == 0) return {};

  std::vector<Section> sections;
  // The section table starts where the declared optional header size ends, whatever the directory
  // count says.
  const std::uint64_t table = optional + *optionalSize;
  for (std::uint32_t i = 0; i < *sectionCount; ++i) {
    const std::uint64_t entry = table + 40ull * i;
    const auto size = bytes.u32(entry + 8), address = bytes.u32(entry + 12), fileSize = bytes.u32(entry + 16),
               fileOffset = bytes.u32(entry + 20);
    if (!size || !address || !fileSize || !fileOffset) return {};
    sections.push_back(Section{*address, *size, *fileOffset, *fileSize});
  }

  std::vector<std::string> names;
  auto descriptor = fileOffsetOf(sections, *importRva);
  for (int i = 0; descriptor && i < kMaxImports; ++i, *descriptor += 20) {
    const auto nameRva = bytes.u32(*descriptor + 12), thunks = bytes.u32(*descriptor + 16);
    if (!nameRva || !thunks) return {};
    // The only exit that returns names.
    if (*nameRva == 0 && *thunks == 0) return names;  // the table's closing entry
    const auto nameOffset = fileOffsetOf(sections, *nameRva);
    if (!nameOffset) return {};
    auto name = bytes.text(*nameOffset, kMaxName);
    if (!name || name->empty()) return {};
    names.push_back(std::move(*name));
  }
  // Reached when the table's address or a later descriptor has no place in the file, or when 4096
  // entries pass without a closing one.
  return {};
}

}  // namespace platform
