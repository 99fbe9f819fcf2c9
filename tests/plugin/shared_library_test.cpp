// The built library as a host sees it (libUnityTobrel.so, UnityTobrel.dll):
// exactly the exports UnityTobrel.h declares, undecorated, and the capture
// exports working when bound by name.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/plugin/export_table.h"
#include "tests/support/virtual_camera.h"

namespace {

// The 25 exports every host binds; they never change. New ones come as
// extensions.
const std::set<std::string> kOriginalExports = {"init",
                                                "release",
                                                "nrOfDevices",
                                                "getDeviceInfo",
                                                "connectToDevice",
                                                "nrOfSupportedModes",
                                                "getModeInfo",
                                                "getModeData",
                                                "setMode",
                                                "disconnectFromDevice",
                                                "grabImage",
                                                "startVideoStream",
                                                "stopVideoStream",
                                                "getPixel",
                                                "getPixels",
                                                "getPixelsInBytes",
                                                "updateVideoImageColors",
                                                "updateVideoImageColors2",
                                                "initARToolkit",
                                                "loadPattern",
                                                "cleanupARToolkit",
                                                "detectPatterns",
                                                "detectPatternsUsingAdaptiveThreshold",
                                                "getDetectionResultsByID",
                                                "drawAdaptiveThresholdImage"};

// The exports UnityTobrel.h declares, as `UNITYTOBREL_CALL name(`: the
// original ones above its extensions heading, the extensions below it.
struct HeaderExports {
  // Names found before the extensions heading, or in the whole text when there is no heading. A
  // set, so a name declared twice counts once.
  std::set<std::string> original;
  std::set<std::string> extensions;
  // Stays false when the header cannot be opened too: its text is then empty and no heading is
  // found.
  bool hasExtensionsHeading = false;
};

// Collects capture group 1 of every match across the whole text. For example, `UNITYTOBREL_CALL
// getPixel(` yields "getPixel".
std::set<std::string> declaredNames(const std::string& text) {
  // `\s+` also matches a line break, so a name may stand on the line after the macro. The opening
  // parenthesis is part of the match: a macro followed by a bare word is passed over. Static, so
  // the pattern is compiled once.
  static const std::regex declaration(R"(UNITYTOBREL_CALL\s+(\w+)\s*\()");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

HeaderExports headerExports() {
  std::ifstream in(UNITYTOBREL_HEADER);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HeaderExports exports;
  const std::size_t heading = text.find("/* ==== Extensions ==== */");
  exports.hasExtensionsHeading = heading != std::string::npos;
  // Without a heading, `heading` is npos and substr takes the whole text, so every declared name
  // lands in `original`.
  exports.original = declaredNames(text.substr(0, heading));
  // The guard is needed: substr throws std::out_of_range when it starts at npos.
  if (exports.hasExtensionsHeading) exports.extensions = declaredNames(text.substr(heading));
  return exports;
}

TEST(SharedLibrary, TheHeaderDeclaresTheOriginalExportsThenNamedExtensions) {
  const HeaderExports declared = headerExports();
  // Fatal, because without the heading the two sets do not separate original names from
  // extensions.
  ASSERT_TRUE(declared.hasExtensionsHeading) << UNITYTOBREL_HEADER;
  EXPECT_EQ(declared.original, kOriginalExports);
  for (const auto& name : declared.extensions) {
    // rfind with position 0 can match only at the start, so this is a prefix test:
    // "tobrelTrackingMode" gives 0, while a name with "tobrel" further in gives npos.
    EXPECT_EQ(name.rfind("tobrel", 0), 0u) << "extension " << name;
    // Each set hides its own duplicates, so a name declared on both sides of the heading shows up
    // only by this lookup.
    EXPECT_FALSE(declared.original.count(name)) << name;
  }
}

TEST(SharedLibrary, ExportsExactlyWhatTheHeaderDeclares) {
  const HeaderExports declared = headerExports();
  std::set<std::string> all = declared.original;
  all.insert(declared.extensions.begin(), declared.extensions.end());
  const auto exported = export_table::exportedNames(UNITYTOBREL_LIBRARY);
  // An empty set would pass the first loop below without checking anything and then report each
  // declared name as missing.
  ASSERT_FALSE(exported.empty()) << "no dynamic symbols read from " << UNITYTOBREL_LIBRARY;
  // The sets are compared in both directions, name by name, so a failure says which export is
  // extra or missing.
  for (const auto& name : exported) EXPECT_TRUE(all.count(name)) << "unexpected export " << name;
  for (const auto& name : all) EXPECT_TRUE(exported.count(name)) << "missing export " << name;
}

#ifdef _WIN32
// The C++ runtime is linked into the DLL, and on 64-bit libgcc too: a
// player needs no MinGW runtime DLL but the thread library beside it. The
// 32-bit DLL unwinds exceptions through libgcc_s_dw2-1.dll, the one the
// stack's DLLs register their unwind tables with (see CMakeLists.txt).
TEST(SharedLibrary, NeedsNoMinGWRuntimeDllButThe32BitUnwinder) {
  const auto imports = export_table::peImports(export_table::readFile(UNITYTOBREL_LIBRARY));
  ASSERT_FALSE(imports.empty()) << "no import table read from " << UNITYTOBREL_LIBRARY;
  // Both sides are bools: the unwinder must be imported on 32-bit and must be absent on 64-bit.
  // The pointer size is the test program's own, so it has to be built for the same width as the
  // DLL.
  EXPECT_EQ(imports.count("libgcc_s_dw2-1.dll") == 1, sizeof(void*) == 4);
  for (const auto& name : imports) {
    EXPECT_EQ(name.find("libstdc++"), std::string::npos) << name;
    // The exemption hides nothing on 64-bit, where the check above already fails if this DLL is
    // imported.
    if (name != "libgcc_s_dw2-1.dll") EXPECT_EQ(name.find("libgcc"), std::string::npos) << name;
  }
}

using LibraryHandle = HMODULE;
// Returns null on failure and only then writes `error`; the dlopen variant keeps the same
// contract, so the fixture needs no platform code.
LibraryHandle openLibrary(const char* path, std::string& error) {
  LibraryHandle handle = LoadLibraryA(path);
  if (!handle) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  return handle;
}
void* symbolOf(LibraryHandle handle, const char* name) { return reinterpret_cast<void*>(GetProcAddress(handle, name)); }
#else
using LibraryHandle = void*;
LibraryHandle openLibrary(const char* path, std::string& error) {
  // RTLD_NOW resolves undefined functions at load, so a missing dependency fails here and not at a
  // later call. RTLD_LOCAL keeps the library's symbols out of the global scope, so lookups go
  // through the handle.
  LibraryHandle handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) error = dlerror();
  return handle;
}
void* symbolOf(LibraryHandle handle, const char* name) { return dlsym(handle, name); }
#endif

// The library loaded by name, as Unity loads a plug-in.
class LoadedLibrary : public testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override {
    std::string error;
    handle_ = openLibrary(UNITYTOBREL_LIBRARY, error);
    ASSERT_NE(handle_, nullptr) << error;
  }
  void TearDown() override {
    // The handle is null when loading failed. Otherwise `release` also runs after a test body that
    // stopped at an ASSERT, before its own stop and disconnect calls.
    if (handle_) reinterpret_cast<void (*)()>(symbolOf(handle_, "release"))();
    // Not closed: a host never unloads a plug-in that started GStreamer threads.
  }
  // F must spell out the export's exact signature, since the compiler cannot check a cast from a
  // looked-up address. The check is an EXPECT because ASSERT macros work only in functions
  // returning void.
  template <class F>
  F bind(const char* name) {
    void* symbol = symbolOf(handle_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F>(symbol);
  }
  LibraryHandle handle_ = nullptr;
};

TEST_F(LoadedLibrary, CapturesFromAVirtualCamera) {
  // The values expected below come from this one camera: one device, its name, and 32 by 24 pixels
  // from the mode "32x24@30".
  tobrel::test::setVirtualCameras(tobrel::test::virtualCamera("Host camera", "videotestsrc pattern=white", "32x24@30"));
  ASSERT_TRUE(bind<bool (*)()>("init")());
  EXPECT_EQ(bind<int (*)()>("nrOfDevices")(), 1);
  // Zero-filled, so it is a terminated string for the comparison even if the call writes nothing.
  char name[256] = {};
  EXPECT_TRUE(bind<bool (*)(int, char*)>("getDeviceInfo")(0, name));
  EXPECT_STREQ(name, "Host camera");
  int size[2] = {};
  // Fatal, because the grab and the stream below need a connected device.
  ASSERT_TRUE(bind<bool (*)(int, int*)>("connectToDevice")(0, size));
  EXPECT_EQ(size[0], 32);
  EXPECT_EQ(size[1], 24);
  EXPECT_TRUE(bind<bool (*)(int)>("grabImage")(1));
  EXPECT_TRUE(bind<bool (*)(int)>("startVideoStream")(1));
  bind<void (*)()>("stopVideoStream")();
  EXPECT_TRUE(bind<bool (*)()>("disconnectFromDevice")());
}

}  // namespace
