/*
 * Shows each tracked frame in a window and turns key presses into the answer whether the run goes
 * on. open() has to succeed first, since show() returns false without a window. Each show() draws
 * either the annotated picture or the threshold view, puts a timing bar over it and then polls the
 * keys, so a switch of view takes effect with the next frame. Once set, the stop flag stays set.
 */
#include "tools/demo/live_view.h"

#include <cstdio>
#include <cstdlib>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "plugin/UnityTobrel.h"
#include "tools/demo/annotate.h"
#include "tools/demo/demo_outputs.h"

#ifndef _WIN32
#include <X11/Xlib.h>
#endif

namespace demo {
namespace {

constexpr const char* kWindow = "tobrel-demo";
constexpr int kEscape = 27;

// The toolkit under OpenCV's window ends the whole process when it cannot
// reach the display; the tool finds out first and says so in one line.
bool displayReachable(std::string& error) {
#ifdef _WIN32
  (void)error;
  return true;
#else
  const char* x11 = std::getenv("DISPLAY");
  if (x11 && *x11) {
    // A named X display decides alone: if it cannot be opened, WAYLAND_DISPLAY is not looked at.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      error = std::string("--show cannot reach the display ") + x11;
      return false;
    }
    XCloseDisplay(display);
    return true;
  }
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return true;
  error = "--show needs a display, and none is named (DISPLAY or WAYLAND_DISPLAY)";
  return false;
#endif
}

}  // namespace

LiveView::~LiveView() {
  if (!opened_) return;
  try {
    cv::destroyWindow(kWindow);
    // HighGUI handles window events inside waitKey, so this lets the closing take effect.
    // Exceptions are caught because one leaving a destructor would end the process.
    cv::waitKey(1);
  } catch (const cv::Exception&) {
  }
}

bool LiveView::open(std::string& error) {
  if (!displayReachable(error)) return false;
  try {
    cv::namedWindow(kWindow, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
  } catch (const cv::Exception&) {
    error = "--show cannot open a window on this display";
    return false;
  }
  opened_ = true;
  return true;
}

cv::Mat LiveView::thresholdView(const cv::Mat& rgb) const {
  cv::Mat grey;
  if (setup_.adaptive) {
    std::vector<float> colours(static_cast<std::size_t>(rgb.cols) * rgb.rows * 4, 0.0f);
    if (drawAdaptiveThresholdImage(colours.data())) grey = uprightThresholdPicture(colours, rgb.cols, rgb.rows);
  } else {
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    // Values above the threshold turn white, the rest black: with 100, a grey of 100 becomes 0 and
    // 101 becomes 255.
    cv::threshold(grey, grey, setup_.threshold, 255, cv::THRESH_BINARY);
  }
  // Stands in when the tracker has no threshold image to draw.
  if (grey.empty()) grey = cv::Mat(rgb.size(), CV_8UC1, cv::Scalar(0));
  cv::Mat view;
  cv::cvtColor(grey, view, cv::COLOR_GRAY2BGR);
  return view;
}

bool LiveView::show(const cv::Mat& rgb, const FrameRecord& record, double framesPerSecond) {
  if (!opened_ || stopped_) return false;
  if (rgb.empty()) return true;
  cv::Mat view = thresholdShown_
                     ? thresholdView(rgb)
                     : annotateFrame(rgb, record, nullptr, setup_.camera, setup_.markerWidth, setup_.patternNames);
  char timing[200];
  std::snprintf(timing, sizeof timing, "frame %d  detect %.2f ms  results %.2f ms  fill %.2f ms  %.1f fps  %s",
                record.index, record.times.detect, record.times.results, record.times.fill, framesPerSecond,
                thresholdShown_ ? "[t] picture  [q] quit" : "[t] threshold  [q] quit");
  // 640 columns give 0.4 and a bar 22 pixels high; 1280 give 0.8 and 39.
  const double scale = std::max(0.4, view.cols / 1600.0);
  cv::rectangle(view, cv::Rect(0, 0, view.cols, static_cast<int>(28 * scale / 0.4 * 0.6) + 6), cv::Scalar(0, 0, 0),
                cv::FILLED);
  cv::putText(view, timing, cv::Point(6, static_cast<int>(18 * scale / 0.4 * 0.6)), cv::FONT_HERSHEY_SIMPLEX, scale,
              cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
  try {
    cv::imshow(kWindow, view);
    const int key = cv::waitKey(1);
    if (key == 't' || key == 'T') thresholdShown_ = !thresholdShown_;
    // Tested after waitKey, which handles a click on the close button. imshow would create the
    // window anew, so the flag must keep later calls from reaching it.
    stopped_ = key == 'q' || key == 'Q' || key == kEscape || cv::getWindowProperty(kWindow, cv::WND_PROP_VISIBLE) < 1.0;
  } catch (const cv::Exception&) {
    stopped_ = true;
  }
  return !stopped_;
}

}  // namespace demo
