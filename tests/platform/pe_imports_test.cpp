// The import table read from a Windows module's bytes: what the library
// loads by full path before GStreamer loads a plug-in. Made-up images keep
// each fault small; the Windows runs read the shipped DLLs themselves.
#include "platform/pe_imports.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Image = std::vector<std::uint8_t>;

// Writes the low bytes of value, lowest first, as PE fields are stored: 0x20b at width 2 becomes
// 0x0b, 0x02. The width may be at most 4, and at() throws if a field would leave the image.
void put(Image& image, std::size_t offset, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) image.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Where the made-up image keeps its parts.
constexpr std::size_t kPeHeader = 0x40;
// The 4-byte signature and the 20-byte file header come before the optional header.
constexpr std::size_t kOptional = kPeHeader + 24;
constexpr std::size_t kRaw = 0x400;                // the one section's bytes in the file
constexpr std::uint32_t kSectionAddress = 0x1000;  // ... and in the loaded image

// Both sizes end in 16 directories of 8 bytes: 112 + 128 = 240 and 96 + 128 = 224.
std::size_t optionalSize(bool plus) { return plus ? 240 : 224; }
std::size_t directoryOffset(bool plus) { return kOptional + (plus ? 112 : 96); }
std::size_t sectionTable(bool plus) { return kOptional + optionalSize(plus); }

// A DLL with one section that holds its import table and the names.
Image moduleImporting(const std::vector<std::string>& names, bool plus = true) {
  Image image(kRaw + 0x200, 0);
  image[0] = 'M';
  image[1] = 'Z';
  put(image, 0x3c, kPeHeader, 4);
  put(image, kPeHeader, 0x00004550, 4);
  put(image, kPeHeader + 4, plus ? 0x8664 : 0x14c, 2);
  put(image, kPeHeader + 6, 1, 2);  // one section
  put(image, kPeHeader + 20, static_cast<std::uint32_t>(optionalSize(plus)), 2);
  put(image, kOptional, plus ? 0x20b : 0x10b, 2);
  put(image, directoryOffset(plus) - 4, 16, 4);  // data directories
  // One descriptor more than there are names: the zero-filled image supplies the all-zero one that
  // ends the table. Two names give 3 x 20 = 60 bytes.
  const std::uint32_t descriptors = static_cast<std::uint32_t>(20 * (names.size() + 1));
  // Imports are the second 8-byte directory entry, hence the 8.
  put(image, directoryOffset(plus) + 8, kSectionAddress, 4);
  put(image, directoryOffset(plus) + 12, descriptors, 4);
  const std::size_t section = sectionTable(plus);
  put(image, section + 8, 0x1000, 4);  // size in the image
  put(image, section + 12, kSectionAddress, 4);
  put(image, section + 16, 0x200, 4);  // size in the file
  put(image, section + 20, kRaw, 4);
  std::size_t name = descriptors;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Names are recorded by their loaded address: with two names the first lies at file offset
    // 0x400 + 60 and is entered as 0x1000 + 60.
    put(image, kRaw + 20 * i + 12, static_cast<std::uint32_t>(kSectionAddress + name), 4);
    put(image, kRaw + 20 * i + 16, kSectionAddress + 0x180, 4);  // the address table
    for (char c : names[i]) image.at(kRaw + name++) = static_cast<std::uint8_t>(c);
    image.at(kRaw + name++) = 0;
  }
  return image;
}

TEST(PeImports, ListsTheImportedDllsInTheTablesOrder) {
  const std::vector<std::string> names{"libgsttag-1.0-0.dll", "libglib-2.0-0.dll", "KERNEL32.dll"};
  EXPECT_EQ(platform::importedModuleNames(moduleImporting(names, true)), names) << "PE32+ (x86_64)";
  EXPECT_EQ(platform::importedModuleNames(moduleImporting(names, false)), names) << "PE32 (x86)";
  // A module without imports gives the same empty list as a damaged one.
  EXPECT_TRUE(platform::importedModuleNames(moduleImporting({})).empty());
}

struct Fault {
  const char* name;
  std::function<void(Image&)> damage;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class DamagedModule : public testing::TestWithParam<Fault> {};

// One bad part voids the whole list: a wrong first name also discards the second, which is still
// readable.
TEST_P(DamagedModule, GivesNoNameAndReadsNothingOutside) {
  Image image = moduleImporting({"libgio-2.0-0.dll", "libgstaudio-1.0-0.dll"});
  GetParam().damage(image);
  EXPECT_TRUE(platform::importedModuleNames(image).empty());
}

// 0xfffffff0 plus 24 wraps round in 32 bits. A directory count of 1 excludes the imports, which
// are the second entry. An optional header of 100 bytes ends before the directories at 112. 65535
// sections of 40 bytes exceed the 1536-byte image. Address 0x9000 lies past the section's end at
// 0x2000, and a name at 0x1800 is inside the section in memory but beyond its 0x200 bytes in the
// file.
INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedModule,
    testing::Values(Fault{"Empty", [](Image& i) { i.clear(); }}, Fault{"NoDosSignature", [](Image& i) { i[0] = 'X'; }},
                    Fault{"PeHeaderPastTheEnd", [](Image& i) { put(i, 0x3c, 0xfffffff0u, 4); }},
                    Fault{"NoPeSignature", [](Image& i) { i[kPeHeader] = 'N'; }},
                    Fault{"UnknownOptionalHeader", [](Image& i) { put(i, kOptional, 0x107, 2); }},
                    Fault{"NoImportDirectory", [](Image& i) { put(i, directoryOffset(true) - 4, 1, 4); }},
                    Fault{"DirectoriesPastTheOptionalHeader", [](Image& i) { put(i, kPeHeader + 20, 100, 2); }},
                    Fault{"TooManySections", [](Image& i) { put(i, kPeHeader + 6, 0xffff, 2); }},
                    Fault{"TableOutsideEverySection", [](Image& i) { put(i, directoryOffset(true) + 8, 0x9000, 4); }},
                    Fault{"SectionPastTheFile", [](Image& i) { put(i, sectionTable(true) + 20, 0x7ffffff0u, 4); }},
                    Fault{"NameOutsideTheFile", [](Image& i) { put(i, kRaw + 12, kSectionAddress + 0x800, 4); }},
                    Fault{"NameWithoutItsEnd",
                          [](Image& i) {
                            // From the first name, just after the 60 bytes of descriptors, no zero
                            // is left to end a string.
                            for (std::size_t at = kRaw + 60; at < i.size(); ++at) i[at] = 'a';
                          }},
                    Fault{"TableWithoutItsEnd", [](Image& i) { i.resize(kRaw + 30); }}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
