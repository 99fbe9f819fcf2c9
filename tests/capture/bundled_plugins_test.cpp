// Where the library finds the GStreamer plug-ins shipped beside it.
#include "capture/bundled_plugins.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace {

namespace fs = std::filesystem;

// Checks how findBundledPlugins sorts shipped files into whole plug-in folders, the files inside
// them and single flat files. Each test fills a temporary folder through touch; the files hold one
// byte, as the names are what the expectations depend on. The folder's name joins the test's name
// and the process id, so that test processes running side by side do not share one.
class BundledPluginsTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("tobrel-bundled-" + std::string(info->name()) + "-" + std::to_string(platform::processId()));
    // A crashed earlier run with the same process id may have left files that would be found as
    // plug-ins.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a file still held open cannot fail the
    // test here.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void touch(const fs::path& relative) {
    // An ofstream creates no folders, so the parents have to exist before the file is opened.
    fs::create_directories((folder_ / relative).parent_path());
    std::ofstream(folder_ / relative) << "x";
  }
  fs::path folder_;
};

TEST_F(BundledPluginsTest, APluginFolderBesideTheLibraryIsScannedAsAWhole) {
  touch("gstreamer-1.0/libgstpng.dll");
  touch("gstreamer-1.0/libgstapp.dll");
  touch("gstreamer-1.0/notes.txt");
  touch("lib/gstreamer-1.0/libgstjpeg.dll");
  touch("libgstvideobox.dll");  // flat files are not loaded one by one then
  const capture::BundledPlugins plugins = capture::findBundledPlugins(folder_, "dll");
  EXPECT_EQ(plugins.folders, (std::vector<fs::path>{folder_ / "gstreamer-1.0", folder_ / "lib" / "gstreamer-1.0"}));
  // Vector equality also checks the order: libgstpng was created first, yet libgstapp is expected
  // first within its folder.
  EXPECT_EQ(plugins.folderFiles, (std::vector<fs::path>{folder_ / "gstreamer-1.0" / "libgstapp.dll",
                                                        folder_ / "gstreamer-1.0" / "libgstpng.dll",
                                                        folder_ / "lib" / "gstreamer-1.0" / "libgstjpeg.dll"}));
  EXPECT_TRUE(plugins.files.empty());
}

TEST_F(BundledPluginsTest, AFlatFolderGivesItsPluginFilesButNotGStreamersLibraries) {
  for (const char* name : {"libgstpng.dll", "libgstcoreelements.dll", "libgstreamer-1.0-0.dll", "libgstvideo-1.0-0.dll",
                           "UnityTobrel.dll", "libglib-2.0-0.dll", "libgstpng.txt", "libgst.dll", "libgstpng.so"}) {
    touch(name);
  }
  const capture::BundledPlugins plugins = capture::findBundledPlugins(folder_, "dll");
  EXPECT_TRUE(plugins.folders.empty());
  EXPECT_TRUE(plugins.folderFiles.empty());
  // The libgst prefix alone is not enough: libgstreamer-1.0-0 and libgstvideo-1.0-0 carry it and
  // are left out, as is libgst.dll with nothing after it.
  EXPECT_EQ(plugins.files, (std::vector<fs::path>{folder_ / "libgstcoreelements.dll", folder_ / "libgstpng.dll"}));
}

TEST_F(BundledPluginsTest, NothingShippedOrNoFolderKnownGivesNothing) {
  EXPECT_TRUE(capture::findBundledPlugins(folder_, "so").files.empty());
  // A folder that does not exist gives an empty result like an empty one, not an exception.
  EXPECT_TRUE(capture::findBundledPlugins(folder_ / "missing", "so").files.empty());
  const capture::BundledPlugins none = capture::findBundledPlugins({}, "so");
  EXPECT_TRUE(none.empty());
}

}  // namespace
