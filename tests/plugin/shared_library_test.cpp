// libUnityTobrel.so as a host sees it: exactly the exports UnityTobrel.h
// declares, and the capture exports working when bound by name.
#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/virtual_camera.h"

namespace {

// The 25 exports every host binds; they never change. New ones come as
// extensions.
const std::set<std::string> kOriginalExports = {
    "init",          "release",          "nrOfDevices",     "getDeviceInfo",
    "connectToDevice", "nrOfSupportedModes", "getModeInfo", "getModeData",
    "setMode",       "disconnectFromDevice", "grabImage",   "startVideoStream",
    "stopVideoStream", "getPixel",       "getPixels",       "getPixelsInBytes",
    "updateVideoImageColors", "updateVideoImageColors2", "initARToolkit", "loadPattern",
    "cleanupARToolkit", "detectPatterns", "detectPatternsUsingAdaptiveThreshold", "getDetectionResultsByID",
    "drawAdaptiveThresholdImage"};

// The exports UnityTobrel.h declares, as `UNITYTOBREL_CALL name(`: the
// original ones above its extensions heading, the extensions below it.
struct HeaderExports {
  std::set<std::string> original;
  std::set<std::string> extensions;
  bool hasExtensionsHeading = false;
};

std::set<std::string> declaredNames(const std::string& text) {
  static const std::regex declaration(R"(UNITYTOBREL_CALL\s+(\w+)\s*\()");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

HeaderExports headerExports() {
  std::ifstream in(UNITYTOBREL_HEADER);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HeaderExports exports;
  const std::size_t heading = text.find("/* ==== Extensions ==== */");
  exports.hasExtensionsHeading = heading != std::string::npos;
  exports.original = declaredNames(text.substr(0, heading));
  if (exports.hasExtensionsHeading) exports.extensions = declaredNames(text.substr(heading));
  return exports;
}

// The names a 64-bit ELF shared object defines in its dynamic symbol table
// with global or weak binding and default visibility: what a host can bind.
std::set<std::string> exportedSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

TEST(SharedLibrary, TheHeaderDeclaresTheOriginalExportsThenNamedExtensions) {
  const HeaderExports declared = headerExports();
  ASSERT_TRUE(declared.hasExtensionsHeading) << UNITYTOBREL_HEADER;
  EXPECT_EQ(declared.original, kOriginalExports);
  for (const auto& name : declared.extensions) {
    EXPECT_EQ(name.rfind("tobrel", 0), 0u) << "extension " << name;
    EXPECT_FALSE(declared.original.count(name)) << name;
  }
}

TEST(SharedLibrary, ExportsExactlyWhatTheHeaderDeclares) {
  const HeaderExports declared = headerExports();
  std::set<std::string> all = declared.original;
  all.insert(declared.extensions.begin(), declared.extensions.end());
  const auto exported = exportedSymbols(UNITYTOBREL_LIBRARY);
  ASSERT_FALSE(exported.empty()) << "no dynamic symbols read from " << UNITYTOBREL_LIBRARY;
  for (const auto& name : exported) EXPECT_TRUE(all.count(name)) << "unexpected export " << name;
  for (const auto& name : all) EXPECT_TRUE(exported.count(name)) << "missing export " << name;
}

// The library loaded by name, as Unity loads a plug-in.
class LoadedLibrary : public testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(UNITYTOBREL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_) reinterpret_cast<void (*)()>(dlsym(handle_, "release"))();
    // Not closed: a host never unloads a plug-in that started GStreamer threads.
  }
  template <class F>
  F bind(const char* name) {
    void* symbol = dlsym(handle_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F>(symbol);
  }
  void* handle_ = nullptr;
};

TEST_F(LoadedLibrary, CapturesFromAVirtualCamera) {
  tobrel::test::setVirtualCameras(tobrel::test::virtualCamera("Host camera", "videotestsrc pattern=white",
                                                              "32x24@30"));
  ASSERT_TRUE(bind<bool (*)()>("init")());
  EXPECT_EQ(bind<int (*)()>("nrOfDevices")(), 1);
  char name[256] = {};
  EXPECT_TRUE(bind<bool (*)(int, char*)>("getDeviceInfo")(0, name));
  EXPECT_STREQ(name, "Host camera");
  int size[2] = {};
  ASSERT_TRUE(bind<bool (*)(int, int*)>("connectToDevice")(0, size));
  EXPECT_EQ(size[0], 32);
  EXPECT_EQ(size[1], 24);
  EXPECT_TRUE(bind<bool (*)(int)>("grabImage")(1));
  EXPECT_TRUE(bind<bool (*)(int)>("startVideoStream")(1));
  bind<void (*)()>("stopVideoStream")();
  EXPECT_TRUE(bind<bool (*)()>("disconnectFromDevice")());
}

}  // namespace
