// Boards through the safe layer: a painted 2 x 2 board of block patterns
// streamed as a still picture, loaded from a board file that names its
// patterns beside itself, found with its four markers, two of which are
// read alone too.
using System;
using System.IO;
using System.Text;
using NUnit.Framework;

namespace Tobrel.Tests
{
    [TestFixture]
    public class BoardTests : PackageFixture
    {
        private const int Width = 640, Height = 480;
        private static readonly TimeSpan FrameTimeout = TimeSpan.FromSeconds(5);

        // Blocks (row, column) of a 4 x 4 grid inside each marker.
        private static readonly int[][] Blocks =
        {
            new[] { 0, 0, 0, 1, 1, 0, 1, 1 },
            new[] { 1, 3, 2, 1, 2, 2 },
            new[] { 0, 1, 0, 2, 0, 3, 1, 0, 3, 0, 3, 3 },
            new[] { 0, 2, 0, 3, 1, 1, 2, 2, 2, 3 },
        };
        private static readonly int[,] Places = { { 190, 112 }, { 346, 112 }, { 190, 274 }, { 346, 274 } };

        private static bool HasBlock(int which, int r, int c)
        {
            for (int i = 0; i < Blocks[which].Length; i += 2)
                if (Blocks[which][i] == r && Blocks[which][i + 1] == c) return true;
            return false;
        }

        private static void Fill(byte[] rgb, int x0, int y0, int x1, int y1, byte value)
        {
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    for (int k = 0; k < 3; ++k) rgb[3 * (y * Width + x) + k] = value;
        }

        // Four 96-pixel markers on white.
        private static byte[] BoardPicture()
        {
            var rgb = new byte[3 * Width * Height];
            Fill(rgb, 0, 0, Width, Height, 255);
            for (int m = 0; m < 4; ++m)
            {
                int x0 = Places[m, 0], y0 = Places[m, 1];
                Fill(rgb, x0, y0, x0 + 96, y0 + 96, 0);
                Fill(rgb, x0 + 24, y0 + 24, x0 + 72, y0 + 72, 255);
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        if (HasBlock(m, r, c))
                            Fill(rgb, x0 + 24 + 12 * c, y0 + 24 + 12 * r, x0 + 36 + 12 * c, y0 + 36 + 12 * r, 0);
            }
            return rgb;
        }

        // The pattern file of a marker: four orientations of three planes.
        private static string PatternText(int which)
        {
            var grid = new int[16, 16];
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c) grid[r, c] = HasBlock(which, r / 4, c / 4) ? 0 : 255;
            var text = new StringBuilder();
            for (int h = 0; h < 4; ++h)
            {
                for (int k = 0; k < 3; ++k)
                    for (int r = 0; r < 16; ++r)
                    {
                        for (int c = 0; c < 16; ++c) text.Append(grid[r, c]).Append(c == 15 ? "\n" : " ");
                    }
                var turned = new int[16, 16];
                for (int r = 0; r < 16; ++r)
                    for (int c = 0; c < 16; ++c) turned[r, c] = grid[c, 15 - r];
                grid = turned;
            }
            return text.ToString();
        }

        // The board file and its patterns in a folder of their own; the path of the board file.
        private static string WriteBoard()
        {
            string folder = Path.Combine(Context.WorkDir, "board files", "Tafel \u00fc");
            Directory.CreateDirectory(folder);
            var board = new StringBuilder("# 2 x 2 board\n4\n");
            int[] xs = { -65, 65, -65, 65 }, ys = { 65, 65, -65, -65 };
            for (int m = 0; m < 4; ++m)
            {
                File.WriteAllText(Path.Combine(folder, "patt.q" + m), PatternText(m));
                board.AppendFormat("\npatt.q{0}\n80.0\n0.0 0.0\n1.0 0.0 0.0 {1}\n0.0 1.0 0.0 {2}\n0.0 0.0 1.0 0.0\n", m,
                                   xs[m], ys[m]);
            }
            string path = Path.Combine(folder, "q.dat");
            File.WriteAllText(path, board.ToString());
            return path;
        }

        [Test]
        public void ABoardIsFoundWithEveryMarker()
        {
            string picture = Path.Combine(Context.WorkDir, "board.png");
            Png.WriteRgb(picture, Width, Height, BoardPicture());
            Context.SetVirtualCameras(string.Format("Board|filesrc location={0} ! pngdec ! imagefreeze|{1}x{2}@30",
                                                    picture, Width, Height));
            string boardFile = WriteBoard();
            using (TobrelCamera camera = TobrelCamera.Open())
            {
                camera.Connect("Board");
                camera.StartStreaming(false);
                Check.True(camera.WaitForFrame(FrameTimeout), "a first frame within 5 s");
                using (var tracker = new MarkerTracker(camera, Context.CameraFile))
                {
                    Check.Throws<FileNotFoundException>(() => tracker.LoadBoard(boardFile + ".missing"),
                                                        "a missing board file");
                    Check.Equal(0, tracker.LoadBoard(boardFile), "board id");
                    // One of the board's markers read alone: the board's slot, by path or contents.
                    string folder = Path.GetDirectoryName(boardFile);
                    Check.Equal(2, tracker.LoadPattern(Path.Combine(folder, "patt.q2"), 80f), "a board pattern's id");
                    Check.Equal(1, tracker.LoadPattern(File.ReadAllBytes(Path.Combine(folder, "patt.q1")), 80f, "q1"),
                                "a board pattern's id from its contents");
                    Check.Equal(4, tracker.LoadPattern(Path.Combine(folder, "patt.q2"), 40f), "loaded again: an id of its own");
                    Check.Throws<TobrelException>(() => tracker.LoadPattern(new byte[] { 1, 2, 3 }, 80f, "junk"),
                                                  "contents that are no pattern");
                    Check.Throws<ArgumentOutOfRangeException>(() => tracker.GetMarkers(3), "a board pattern not loaded alone");
                    Check.Throws<ArgumentOutOfRangeException>(() => tracker.GetBoard(1), "an unknown board");
                    Check.True(tracker.GetBoard(0) == null, "no result before a detection");

                    Check.True(tracker.Detect(100), "detection with a board alone");
                    Check.Equal(4, tracker.MarkerCount, "markers found");
                    BoardPose? found = tracker.GetBoard(0);
                    Check.True(found.HasValue, "board found");
                    BoardPose pose = found.Value;
                    Check.Equal(4, pose.EntriesUsed.Length, "entries reported");
                    Check.Equal(4, pose.UsedCount, "entries used");
                    Check.AtMost(10.0, pose.Error, "fit error, pixels squared");
                    // The board faces the camera about 0.6 m away, its centre near the optical axis.
                    Check.Near(600.0, pose.Position.Z, 60.0, "distance, millimetres");
                    Check.AtMost(20.0, Math.Abs(pose.Position.X), "x of the board centre");
                    Check.Near(pose.Position.Z, pose.HostPosition.Z, 1e-3, "host position z");
                    Check.Near(-1.5 * pose.Position.X, -pose.HostPosition.X, 1e-3, "host position x");

                    // Entry 2 sits at (-65, -65) on the board: 40 mm lower left of its centre.
                    MarkerPose[] alone = tracker.GetMarkers(2);
                    Check.Equal(1, alone.Length, "the board's marker 2 read alone");
                    Check.Near(pose.Position.Z, alone[0].Position.Z, 30.0, "marker 2's distance");
                    Check.Near(2.0, alone[0].Position.Z / tracker.GetMarkers(2, 40f, 0.0, 4)[0].Position.Z, 1e-3,
                               "its width is the one LoadPattern gave");
                    Check.Equal(1, tracker.GetMarkers(1).Length, "the board's marker 1 read alone");
                }
            }
        }
    }
}
