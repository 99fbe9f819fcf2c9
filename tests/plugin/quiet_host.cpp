// A host that only calls the exports and prints nothing itself: init with
// the cameras TOBREL_VIRTUAL_CAMERAS names, connect the first, grab a frame,
// stream, release. Whatever it prints comes from the library.
#include "plugin/UnityTobrel.h"

int main() {
  if (!init()) return 1;
  int size[2] = {0, 0};
  if (nrOfDevices() > 0 && connectToDevice(0, size)) {
    grabImage(1);
    startVideoStream(1);
    stopVideoStream();
    disconnectFromDevice();
  }
  release();
  return 0;
}
