// The names a host can bind in a built library, read from its file: the
// dynamic symbols of an ELF shared object (64-bit) or the export table of a
// Windows DLL (PE32 or PE32+).
#pragma once

#ifndef _WIN32
#include <elf.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace export_table {

inline std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Little-endian integers at `offset`, 0 past the end.
template <class T>
T readAt(const std::vector<char>& file, std::size_t offset) {
  T value{};
  if (offset <= file.size() && sizeof value <= file.size() - offset)
    std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

inline std::string stringAt(const std::vector<char>& file, std::size_t offset) {
  std::string text;
  while (offset < file.size() && file[offset] != '\0') text.push_back(file[offset++]);
  return text;
}

// The headers of a PE file that locate its data directories.
class PeImage {
 public:
  explicit PeImage(const std::vector<char>& file) : file_(file) {
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return;
    const std::uint32_t pe = readAt<std::uint32_t>(file, 0x3c);
    if (readAt<std::uint32_t>(file, pe) != 0x00004550) return;  // "PE\0\0"
    const std::uint16_t sectionCount = readAt<std::uint16_t>(file, pe + 6);
    const std::uint16_t optionalSize = readAt<std::uint16_t>(file, pe + 20);
    const std::size_t optional = pe + 24;
    const bool plus = readAt<std::uint16_t>(file, optional) == 0x20b;  // PE32+, else PE32
    directories_ = optional + (plus ? 112 : 96);
    for (std::size_t i = 0, at = optional + optionalSize; i < sectionCount; ++i, at += 40) {
      sections_.push_back({readAt<std::uint32_t>(file, at + 12), readAt<std::uint32_t>(file, at + 8),
                           readAt<std::uint32_t>(file, at + 20), readAt<std::uint32_t>(file, at + 16)});
    }
    valid_ = true;
  }

  bool valid() const { return valid_; }
  // The file offset of data directory `index` (0 exports, 1 imports), or the
  // file's size when it has none.
  std::size_t directory(int index) const {
    const std::uint32_t rva = readAt<std::uint32_t>(file_, directories_ + 8 * index);
    return rva == 0 ? file_.size() : offsetOf(rva);
  }
  std::size_t offsetOf(std::uint32_t rva) const {
    for (const Section& s : sections_) {
      if (rva >= s.virtualAddress && rva - s.virtualAddress < std::max(s.virtualSize, s.rawSize)) {
        return s.rawOffset + (rva - s.virtualAddress);
      }
    }
    return file_.size();
  }

 private:
  struct Section {
    std::uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
  };
  const std::vector<char>& file_;
  std::vector<Section> sections_;
  std::size_t directories_ = 0;
  bool valid_ = false;
};

// The export directory's names of a PE file (empty when it is none).
inline std::set<std::string> peExports(const std::vector<char>& file) {
  std::set<std::string> names;
  const PeImage image(file);
  if (!image.valid()) return names;
  const std::size_t exports = image.directory(0);
  const std::uint32_t nameCount = readAt<std::uint32_t>(file, exports + 24);
  const std::size_t nameTable = image.offsetOf(readAt<std::uint32_t>(file, exports + 32));
  for (std::uint32_t i = 0; i < nameCount && nameTable + 4 * i < file.size(); ++i) {
    names.insert(stringAt(file, image.offsetOf(readAt<std::uint32_t>(file, nameTable + 4 * i))));
  }
  return names;
}

// The names of the DLLs a PE file imports from, as written.
inline std::set<std::string> peImports(const std::vector<char>& file) {
  std::set<std::string> names;
  const PeImage image(file);
  if (!image.valid()) return names;
  for (std::size_t entry = image.directory(1); entry + 20 <= file.size(); entry += 20) {
    const std::uint32_t nameRva = readAt<std::uint32_t>(file, entry + 12);
    if (nameRva == 0) break;
    names.insert(stringAt(file, image.offsetOf(nameRva)));
  }
  return names;
}

#ifndef _WIN32
// The names a 64-bit ELF shared object defines in its dynamic symbol table
// with global or weak binding and default visibility: what a host can bind.
inline std::set<std::string> elfExports(const std::vector<char>& file) {
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
  const auto section = [&](std::size_t index) {
    Elf64_Shdr s{};
    const std::size_t offset = header.e_shoff + index * header.e_shentsize;
    if (offset + sizeof s <= file.size()) std::memcpy(&s, file.data() + offset, sizeof s);
    return s;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Elf64_Sym)) continue;
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (std::size_t offset = 0; offset + sizeof(Elf64_Sym) <= symbols.sh_size; offset += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      if (symbols.sh_offset + offset + sizeof symbol > file.size()) break;
      std::memcpy(&symbol, file.data() + symbols.sh_offset + offset, sizeof symbol);
      const int binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
          ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT || symbol.st_name >= strings.sh_size) {
        continue;
      }
      names.insert(file.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

#endif

// What `path` exports, by its format.
inline std::set<std::string> exportedNames(const std::string& path) {
  const std::vector<char> file = readFile(path);
#ifdef _WIN32
  return peExports(file);
#else
  return file.size() > 1 && file[0] == 'M' && file[1] == 'Z' ? peExports(file) : elfExports(file);
#endif
}

}  // namespace export_table
