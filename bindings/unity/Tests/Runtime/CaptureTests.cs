// The capture side as a Unity script drives it: devices and modes, frames in
// colour arrays (Unity's Color layout), stereo halves, pixel read-outs, grey
// streams, single grabs and teardown, against virtual cameras.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Threading;
using NUnit.Framework;

namespace Tobrel.Tests
{
    /// <summary>The layout of UnityEngine.Color, declared here as a host would see it.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct Color
    {
        public float r, g, b, a;
    }

    [TestFixture]
    public class CaptureTests : PackageFixture
    {
        // 0xAARRGGBB for videotestsrc; the bytes the library must deliver.
        private const int SolidR = 0x33, SolidG = 0x66, SolidB = 0x99;
        private const string Solid = "Solid|videotestsrc pattern=solid-color foreground-color=0xff336699|320x240@30,160x120@15";
        private static readonly TimeSpan FrameTimeout = TimeSpan.FromSeconds(5);

        // A still picture in which every pixel differs from its neighbours and
        // the two halves differ, 66 x 48 so that the stereo halves are 33 wide.
        private const int StillWidth = 66, StillHeight = 48;

        private static byte[] StillPicture()
        {
            var rgb = new byte[3 * StillWidth * StillHeight];
            for (int y = 0; y < StillHeight; ++y)
                for (int x = 0; x < StillWidth; ++x)
                {
                    int i = 3 * (y * StillWidth + x);
                    rgb[i] = (byte)(3 * x + 1);
                    rgb[i + 1] = (byte)(5 * y + 2);
                    rgb[i + 2] = (byte)((7 * x + 11 * y) % 256);
                }
            return rgb;
        }

        private static string StillCamera(byte[] rgb)
        {
            string path = Path.Combine(Context.WorkDir, "still.png");
            Png.WriteRgb(path, StillWidth, StillHeight, rgb);
            return string.Format("Still|filesrc location={0} ! pngdec ! imagefreeze|{1}x{2}@30", path, StillWidth,
                                 StillHeight);
        }

        [Test]
        public static void VirtualCameraVariableReachesNativeCode()
        {
            Context.SetVirtualCameras(Solid);
            Check.Equal(Solid, Libc.NativeEnvironment(Context.VirtualCamerasVariable),
                        "getenv after Environment.SetEnvironmentVariable");
        }

        [Test]
        public static void DevicesAndModesAsTextAndNumbers()
        {
            Context.SetVirtualCameras(Solid, StillCamera(StillPicture()));
            using (TobrelCamera camera = TobrelCamera.Open())
            {
                // Index 0 is the last camera enumerated; system cameras come before the
                // virtual ones in enumeration and so after them in the list.
                Check.AtLeast(2, camera.Devices.Count, "cameras listed");
                Check.Equal("Still", camera.Devices[0].Name, "device 0");
                Check.Equal("Solid", camera.Devices[1].Name, "device 1");
                Check.Equal(1, camera.Devices[1].Index, "index of device 1");

                camera.Connect("Solid");
                Check.Equal("Solid", camera.Connected.Name, "connected camera");
                Check.Equal(2, camera.Modes.Count, "modes");
                // Mode 0 is the last capability listed.
                Check.Equal("160 x 120, 15 Hz", camera.Modes[0].Description, "mode 0 text");
                Check.Equal("320 x 240, 30 Hz", camera.Modes[1].Description, "mode 1 text");
                Check.Equal(160, camera.Modes[0].Width, "mode 0 width");
                Check.Equal(120, camera.Modes[0].Height, "mode 0 height");
                Check.Equal(15, camera.Modes[0].FramesPerSecond, "mode 0 rate");
                Check.Equal(320, camera.Modes[1].Width, "mode 1 width");
                Check.Equal(240, camera.Modes[1].Height, "mode 1 height");
                Check.Equal(30, camera.Modes[1].FramesPerSecond, "mode 1 rate");
                Check.Equal(new FrameSize(160, 120), camera.FrameSize, "frame size after connect (mode 0)");
                Check.Equal(0, camera.CurrentMode.Index, "current mode after connect");

                camera.SetMode(1);
                Check.Equal(new FrameSize(320, 240), camera.FrameSize, "frame size after SetMode(1)");
                Check.Equal(1, camera.CurrentMode.Index, "current mode after SetMode(1)");

                // A mode change while streaming restarts the stream at the new size.
                camera.StartStreaming(true);
                Check.True(camera.WaitForFrame(FrameTimeout), "streaming at 320 x 240");
                camera.SetMode(0);
                Check.True(camera.IsStreaming && camera.IsColourStream, "streaming again, in colour");
                Check.Equal(new FrameSize(160, 120), camera.FrameSize, "frame size after SetMode(0) while streaming");
                Check.True(camera.WaitForFrame(FrameTimeout), "streaming at 160 x 120");
                var colours = new ColourRgba[160 * 120];
                Check.True(camera.FillColours(colours), "fill at the new size");
                Check.Equal(ColourScale.Of(SolidB), colours[colours.Length - 1].b, "last colour at the new size");

                camera.Connect(0);
                Check.Equal("Still", camera.Connected.Name, "reconnected camera");
                Check.Equal(1, camera.Modes.Count, "modes of the other camera");
                Check.Equal(string.Format("{0} x {1}, 30 Hz", StillWidth, StillHeight), camera.Modes[0].Description,
                            "its mode text");
                camera.Disconnect();
                Check.True(camera.Connected == null && camera.Modes.Count == 0, "disconnect forgets the camera");
            }
        }

        [Test]
        public static void DeviceNamesAreUtf8AndLongOnesAreCutAtWholeCharacters()
        {
            string longName = new string('\u00fc', 140);  // 280 bytes in UTF-8
            Context.SetVirtualCameras("Kamera \u00dcber|videotestsrc|64x48@30", longName + "|videotestsrc|64x48@30");
            using (TobrelCamera camera = TobrelCamera.Open())
            {
                Check.Equal(new string('\u00fc', 127), camera.Devices[0].Name,
                            "a 280-byte name, cut to 255 bytes, without the half character");
                Check.Equal("Kamera \u00dcber", camera.Devices[1].Name, "a name with a non-ASCII letter");
                camera.Connect("Kamera \u00dcber");
                Check.Equal(new FrameSize(64, 48), camera.FrameSize, "connected by that name");
            }
        }

        [Test]
        public static void SolidColourFrameInUnityColours()
        {
            Context.SetVirtualCameras(Solid);
            using (TobrelCamera camera = TobrelCamera.Open())
            {
                camera.Connect("Solid");
                FrameSize size = camera.FrameSize;
                var colours = new Color[size.PixelCount];
                for (int i = 0; i < colours.Length; ++i) colours[i].a = 0.25f;
                Check.True(!camera.FillColours(colours), "no fill before streaming");

                camera.StartStreaming(true);
                Check.True(camera.WaitForFrame(FrameTimeout), "a first frame within 5 s");
                Check.True(camera.FillColours(colours), "fill while streaming");
                for (int i = 0; i < colours.Length; ++i)
                {
                    Color c = colours[i];
                    if (c.r != ColourScale.Of(SolidR) || c.g != ColourScale.Of(SolidG) || c.b != ColourScale.Of(SolidB) ||
                        c.a != 0.25f)
                        Check.Fail(string.Format("colour {0} is ({1}, {2}, {3}, {4})", i, c.r, c.g, c.b, c.a));
                }
                Check.Equal(0.20000002f, colours[0].r, "51 scales to 0.20000002, not 0.2");

                // A texture wider than the frame: the colours beyond each row stay.
                int rowLength = size.Width + 3;
                var wide = new ColourRgba[(size.Height - 1) * rowLength + size.Width];
                for (int i = 0; i < wide.Length; ++i) wide[i] = new ColourRgba(-1f, -1f, -1f, 0.5f);
                Check.True(camera.FillColours(wide, rowLength), "fill with a longer row");
                Check.Equal(ColourScale.Of(SolidG), wide[rowLength].g, "first colour of row 1");
                Check.Equal(-1f, wide[size.Width].r, "colour after the frame width in row 0");
                Check.Equal(-1f, wide[2 * rowLength - 1].b, "last colour of row 1's margin");

                // The bare declaration, as a script may call it with Unity's Color[].
                var bare = new ColourRgba[size.PixelCount];
                UnityTobrel.updateVideoImageColors(size.Width, ref bare[0]);
                Check.Equal(ColourScale.Of(SolidB), bare[bare.Length - 1].b, "bare call, last colour written in place");

                Vec3 rgb;
                Check.True(camera.TryGetPixel(size.Width - 1, size.Height - 1, out rgb), "pixel read");
                Check.Equal(ColourScale.Of(SolidB), rgb.Z, "blue of the last pixel");
            }
        }

        [Test]
        public static void GreyStreamReadsGreyAndFillsNothing()
        {
            Context.SetVirtualCameras(Solid);
            using (TobrelCamera camera = TobrelCamera.Open())
            {
                camera.Connect("Solid");
                camera.StartStreaming(false);
                Check.True(camera.WaitForFrame(FrameTimeout), "a first grey frame within 5 s");
                Vec3 rgb;
                Check.True(camera.TryGetPixel(3, 4, out rgb), "grey pixel read");
                float grey = ColourScale.Of(ColourScale.Grey(SolidR, SolidG, SolidB));
                Check.Equal(grey, rgb.X, "grey value in red");
                Check.Equal(grey, rgb.Z, "grey value in blue");

                var colours = new ColourRgba[camera.FrameSize.PixelCount];
                colours[0] = new ColourRgba(0.5f, 0.5f, 0.5f, 0.5f);
                Check.True(!camera.FillColours(colours), "no colour fill from a grey stream");
                Check.Equal(0.5f, colours[0].r, "the array is untouched");
                Check.True(!camera.TryGetPixels(0, 0, 2, 2, new float[12]), "no float rectangle from a grey stream");
            }
        }

        [Test]
        public static void StillPictureArrivesExactly()
        {
            byte[] picture = StillPicture();
            Context.SetVirtualCameras(StillCamera(picture));
            using (TobrelCamera camera = TobrelCamera.Open())
            {
                camera.Connect("Still");
                Check.Equal(new FrameSize(StillWidth, StillHeight), camera.FrameSize, "frame size");
                camera.StartStreaming(true);
                Check.True(camera.WaitForFrame(FrameTimeout), "a first frame within 5 s");

                // Whole frame into a float array, top row of the picture first.
                var floats = new float[4 * StillWidth * StillHeight];
                Check.True(camera.FillColours(floats), "fill a float array");
                for (int p = 0; p < StillWidth * StillHeight; ++p)
                    for (int k = 0; k < 3; ++k)
                        if (floats[4 * p + k] != ColourScale.Of(picture[3 * p + k]))
                            Check.Fail(string.Format("pixel ({0}, {1}) channel {2}: {3} for byte {4}",
                                                                p % StillWidth, p / StillWidth, k, floats[4 * p + k],
                                                                picture[3 * p + k]));

                // Stereo halves: 33 colours per row each, the right one from column 33.
                int half = camera.StereoHalfWidth;
                Check.Equal(StillWidth / 2, half, "stereo half width");
                var left = new Color[half * StillHeight];
                var right = new Color[half * StillHeight];
                Check.True(camera.FillStereo(left, right), "stereo fill");
                for (int y = 0; y < StillHeight; ++y)
                    for (int x = 0; x < half; ++x)
                    {
                        int l = 3 * (y * StillWidth + x), r = 3 * (y * StillWidth + half + x);
                        Color a = left[y * half + x], b = right[y * half + x];
                        if (a.r != ColourScale.Of(picture[l]) || a.b != ColourScale.Of(picture[l + 2]) ||
                            b.r != ColourScale.Of(picture[r]) || b.g != ColourScale.Of(picture[r + 1]))
                            Check.Fail(string.Format("stereo colour ({0}, {1}) differs", x, y));
                    }

                // Rectangles as floats and bytes.
                var region = new float[3 * 4 * 3];
                Check.True(camera.TryGetPixels(10, 20, 4, 3, region), "float rectangle");
                var bytes = new byte[3 * 4 * 3];
                Check.True(camera.TryGetPixelsInBytes(10, 20, 4, 3, bytes), "byte rectangle");
                for (int i = 0; i < 12; ++i)
                {
                    int s = 3 * ((20 + i / 4) * StillWidth + 10 + i % 4);
                    for (int k = 0; k < 3; ++k)
                    {
                        Check.Equal(picture[s + k], bytes[3 * i + k], "byte rectangle element " + (3 * i + k));
                        Check.Equal(ColourScale.Of(picture[s + k]), region[3 * i + k], "float rectangle element " + (3 * i + k));
                    }
                }
            }
        }

        [Test]
        public static void SingleGrabWithoutStreaming()
        {
            byte[] picture = StillPicture();
            Context.SetVirtualCameras(StillCamera(picture));
            using (TobrelCamera camera = TobrelCamera.Open())
            {
                camera.Connect("Still");
                Check.True(camera.GrabImage(true), "grab");
                Vec3 rgb;
                Check.True(camera.TryGetPixel(5, 7, out rgb), "pixel of the grab");
                int s = 3 * (7 * StillWidth + 5);
                Check.Equal(ColourScale.Of(picture[s]), rgb.X, "grabbed red");
                Check.Equal(ColourScale.Of(picture[s + 1]), rgb.Y, "grabbed green");
                Check.Equal(ColourScale.Of(picture[s + 2]), rgb.Z, "grabbed blue");
                Check.True(!camera.FillColours(new ColourRgba[camera.FrameSize.PixelCount]),
                           "colour fills read streams only");
                camera.StartStreaming(true);
                Check.Throws<InvalidOperationException>(() => camera.GrabImage(true), "grab while streaming");
            }
        }

        // A source that ends and one that cannot be read both look frozen
        // (still streaming, no new frame); State and the events tell them apart.
        [Test]
        public static void StreamStateAndItsEventsTellAnEndedSourceFromAFailedOne()
        {
            string notAPicture = Path.Combine(Context.WorkDir, "not-a-picture.png");
            File.WriteAllText(notAPicture, "no picture here");
            Context.SetVirtualCameras("Three|videotestsrc num-buffers=3 pattern=white|32x24@30",
                                      "Unreadable|filesrc location=" + notAPicture + " ! pngdec ! imagefreeze|32x24@30");
            using (TobrelCamera camera = TobrelCamera.Open())
            {
                int ended = 0, failed = 0;
                camera.StreamEnded += c => ++ended;
                camera.StreamFailed += c => ++failed;
                var cases = new[] {
                    new { Camera = "Three", State = StreamState.Ended, Ended = 1, Failed = 0, Frames = 3L },
                    new { Camera = "Unreadable", State = StreamState.Failed, Ended = 0, Failed = 1, Frames = 0L },
                };
                foreach (var c in cases)
                {
                    ended = failed = 0;
                    camera.Connect(c.Camera);
                    Check.Equal(StreamState.None, camera.State, c.Camera + ": state before streaming");
                    camera.StartStreaming(true);
                    var clock = Stopwatch.StartNew();
                    while (camera.State != c.State && clock.Elapsed < FrameTimeout) Thread.Sleep(2);
                    Check.Equal(c.State, camera.State, c.Camera + ": state at the source's end");
                    Check.True(camera.IsStreaming, c.Camera + ": still streaming");
                    Check.Equal(c.Frames, camera.FrameCount, c.Camera + ": frames");
                    var colours = new Color[32 * 24];
                    Check.Equal(c.Frames > 0, camera.FillColours(colours), c.Camera + ": the last picture stays");
                    Check.Equal(c.State, camera.State, c.Camera + ": state read again");
                    Check.Equal(c.Ended, ended, c.Camera + ": StreamEnded raised once");
                    Check.Equal(c.Failed, failed, c.Camera + ": StreamFailed raised once");
                    camera.StopStreaming();
                    Check.Equal(StreamState.None, camera.State, c.Camera + ": state after the stop");
                }
                // A new stream of the ended source reports its end again.
                ended = 0;
                camera.Connect("Three");
                camera.StartStreaming(true);
                var again = Stopwatch.StartNew();
                while (camera.State != StreamState.Ended && again.Elapsed < FrameTimeout) Thread.Sleep(2);
                Check.Equal(1, ended, "StreamEnded for the second stream");
            }
        }

        [Test]
        public static void RefusalsAreExceptionsThatLeaveTheCameraUsable()
        {
            Context.SetVirtualCameras(Solid);
            using (TobrelCamera camera = TobrelCamera.Open())
            {
                Check.Throws<InvalidOperationException>(() => TobrelCamera.Open(), "a second camera");
                Check.Throws<InvalidOperationException>(() => camera.StartStreaming(), "streaming unconnected");
                Check.Throws<ArgumentOutOfRangeException>(() => camera.Connect(camera.Devices.Count),
                                                          "device index past the list");
                Check.Throws<ArgumentException>(() => camera.Connect("No such camera"), "unknown name");
                camera.Connect("Solid");  // the engine survived the refused index
                Check.Throws<ArgumentOutOfRangeException>(() => camera.SetMode(2), "mode index past the list");
                camera.StartStreaming(true);
                Check.True(camera.WaitForFrame(FrameTimeout), "streams after the refusals");
                FrameSize size = camera.FrameSize;
                Vec3 rgb;
                Check.Throws<ArgumentOutOfRangeException>(() => camera.TryGetPixel(size.Width, 0, out rgb),
                                                          "pixel right of the frame");
                Check.Throws<ArgumentOutOfRangeException>(() => camera.TryGetPixels(-1, 0, 2, 2, new float[12]),
                                                          "rectangle left of the frame");
                Check.Throws<ArgumentException>(() => camera.TryGetPixels(0, 0, 2, 2, new float[11]),
                                                "rectangle array too short");
                Check.Throws<ArgumentException>(() => camera.FillColours(new Color[size.PixelCount - 1]),
                                                "colour array too short");
                Check.Throws<ArgumentOutOfRangeException>(() => camera.FillColours(new Color[size.PixelCount * 2],
                                                                                    size.Width - 1),
                                                          "row shorter than the frame");
                Check.Throws<ArgumentException>(() => camera.FillColours(new double[size.PixelCount]),
                                                "element of 8 bytes");
                Check.Throws<ArgumentException>(() => camera.FillStereo(new Color[1], new Color[size.PixelCount]),
                                                "stereo array too short");
                Exception fromThread = null;
                var thread = new Thread(() =>
                {
                    try { camera.FillColours(new Color[size.PixelCount]); }
                    catch (Exception e) { fromThread = e; }
                });
                thread.Start();
                thread.Join();
                Check.True(fromThread is InvalidOperationException, "use from another thread is refused");
                Check.True(camera.FillColours(new Color[size.PixelCount]), "still filling after all refusals");
            }
        }

        [Test]
        public static void WithoutVirtualCamerasOnlySystemCamerasAreListed()
        {
            Context.SetVirtualCameras();
            bool systemCamera = Directory.GetFiles("/dev").Any(f => Path.GetFileName(f).StartsWith("video"));
            if (!systemCamera)
            {
                var e = Check.Throws<TobrelException>(() => TobrelCamera.Open(), "open without any camera");
                Check.True(e.Message.Contains("No camera"), "the message names the cause: " + e.Message);
                return;
            }
            using (TobrelCamera camera = TobrelCamera.Open())
                Check.True(camera.Devices.All(d => d.Name != "Solid" && d.Name != "Still"),
                           "no virtual camera is listed once the variable is empty");
        }

        [Test]
        public static void TeardownAndReopen()
        {
            Context.SetVirtualCameras(Solid);
            TobrelCamera camera = TobrelCamera.Open();
            camera.Connect("Solid");
            camera.StartStreaming(true);
            Check.True(camera.WaitForFrame(FrameTimeout), "first run streams");
            camera.Dispose();
            camera.Dispose();  // twice is harmless
            Check.True(camera.IsDisposed, "disposed");
            Check.Throws<ObjectDisposedException>(() => camera.Connect(0), "use after Dispose");

            using (TobrelCamera again = TobrelCamera.Open())
            {
                again.Connect("Solid");
                again.StartStreaming(true);
                Check.True(again.WaitForFrame(FrameTimeout), "second run streams");
                var colours = again.NewColourArray();
                Check.True(again.FillColours(colours), "second run fills");
                Check.Equal(1f, colours[colours.Length - 1].a, "NewColourArray is opaque");
                Check.Equal(ColourScale.Of(SolidR), colours[0].r, "second run's colours");
            }
        }
    }
}
