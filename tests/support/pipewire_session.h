// A PipeWire session of a test's own, so that the capture kit meets a real
// system camera: a private runtime folder and D-Bus session bus, the
// PipeWire daemon, the WirePlumber session manager (which links a node to
// the streams that ask for it), and video nodes made by
// `gst-launch-1.0 videotestsrc ! pipewiresink mode=provide`. While it
// lives, this process's XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS point
// at it, so that GStreamer's PipeWire plug-in here finds it; everything it
// started it stops again, each process by its id.
//
// Windows has no PipeWire: there the session never starts, and says so.
#pragma once

#include <string>

#ifdef _WIN32

namespace tobrel::test {

class PipeWireSession {
 public:
  bool started() const { return false; }
  const std::string& why() const { return why_; }
  bool addCamera(const std::string&, const std::string& = {}) { return false; }
  void removeCamera(const std::string&) {}
  void stopSessionManager() {}

 private:
  std::string why_ = "Windows has no PipeWire";
};

}  // namespace tobrel::test

#else

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/environment.h"

namespace tobrel::test {

class PipeWireSession {
 public:
  // The caps of a camera node: what the capture kit lists as its one mode.
  static constexpr const char* kCameraCaps = "video/x-raw,format=RGB,width=320,height=240,framerate=30/1";

  PipeWireSession() {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / ("tobrel-pipewire-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    for (const char* name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
      saved_[name] = platform::environmentVariable(name);
    }
    const std::string bus = "unix:path=" + (dir_ / "bus").string();
    platform::setEnvironmentVariable("XDG_RUNTIME_DIR", dir_.string());
    platform::setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", bus);
    if (!spawn("dbus", {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}) ||
        !waitFor([&] { return fs::exists(dir_ / "bus"); })) {
      why_ = "the session's D-Bus daemon (dbus-daemon) did not start";
      return;
    }
    if (!spawn("pipewire", {"pipewire"}) || !waitFor([&] { return fs::exists(dir_ / "pipewire-0"); })) {
      why_ = "the PipeWire daemon did not start (is the pipewire package installed?)";
      return;
    }
    if (!spawn("wireplumber", {"wireplumber"})) {
      why_ = "the session manager (wireplumber) did not start";
      return;
    }
    started_ = true;
  }

  ~PipeWireSession() {
    // Nodes first, the session manager, the daemon, the bus last.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) stop(*it);
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::setEnvironmentVariable(name.c_str(), *value);
      } else {
        platform::unsetEnvironmentVariable(name.c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  PipeWireSession(const PipeWireSession&) = delete;
  PipeWireSession& operator=(const PipeWireSession&) = delete;

  bool started() const { return started_; }
  const std::string& why() const { return why_; }

  // A video node named `name` providing `caps` (a white picture), listed
  // by PipeWire once this returns true.
  bool addCamera(const std::string& name, const std::string& caps = kCameraCaps) {
    const std::string properties = "props,media.class=Video/Source,node.description=" + name + ",node.name=" + name;
    if (!spawn("camera " + name, {"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=white", "!", caps,
                                  "!", "pipewiresink", "mode=provide", "stream-properties=" + properties})) {
      return false;
    }
    return waitFor([&] { return nodeListed(name); }, std::chrono::seconds(10));
  }

  // Ends the node's process, as unplugging a camera ends it.
  void removeCamera(const std::string& name) { stop("camera " + name); }

  // Without a session manager no node is linked to a stream any more: a
  // stream asking for one waits for ever.
  void stopSessionManager() { stop("wireplumber"); }

 private:
  template <class Condition>
  static bool waitFor(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Starts `argv` with its output into the session's folder. The child is
  // ended when this process dies, so that a test that crashes leaves no
  // session running; between fork and exec it makes async-signal-safe
  // calls only.
  bool spawn(const std::string& name, const std::vector<std::string>& argv) {
    const std::string log = (dir_ / (name + ".log")).string();
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    for (std::string& arg : copies) args.push_back(arg.data());
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
      }
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    pids_[name] = pid;
    order_.push_back(name);
    return true;
  }

  void stop(const std::string& name) {
    const auto found = pids_.find(name);
    if (found == pids_.end()) return;
    const pid_t pid = found->second;
    pids_.erase(found);
    ::kill(pid, SIGTERM);
    for (int tries = 0; tries < 100; ++tries) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  // Whether PipeWire lists a node named `name` (pw-cli's listing of nodes).
  bool nodeListed(const std::string& name) {
    const std::string listing = (dir_ / "nodes.txt").string();
    const std::string command = "pw-cli ls Node > '" + listing + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return false;
    std::ifstream in(listing);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find("node.name = \"" + name + "\"") != std::string::npos;
  }

  std::filesystem::path dir_;
  std::map<std::string, std::optional<std::string>> saved_;
  std::map<std::string, pid_t> pids_;
  std::vector<std::string> order_;
  bool started_ = false;
  std::string why_;
};

}  // namespace tobrel::test

#endif
