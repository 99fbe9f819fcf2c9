// Tracking as a Unity script drives it, on the library's virtual
// marker-scene camera (tobrelscenesrc) and its truth file: markers found
// with poses near the truth on both detection paths, the results exactly the
// library's, the documented mapping onto Unity's axes, the threshold view,
// refusals and teardown.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using NUnit.Framework;

namespace Tobrel.Tests
{
    [TestFixture]
    public class TrackingTests : PackageFixture
    {
        private const float MarkerWidth = 80f;  // the scene's default, millimetres
        private const int SampledFrames = 30;
        private static readonly TimeSpan SceneTimeout = TimeSpan.FromSeconds(8);

        // Named tolerances of the comparison with the truth: means over every
        // marker compared, and looser worst cases, since the tracker's pose is
        // ill-conditioned for nearly face-on views.
        private const double MatchRadius = 15.0;           // result centre to truth corner mean, pixels
        private const double CornerTolerance = 1.0;        // mean, pixels of the observed image
        private const double WorstCornerTolerance = 2.5;   // pixels
        private const double PositionRelative = 0.03;      // of the distance, with the 1.5 undone
        private const double PositionAbsolute = 3.0;       // millimetres
        private const double RotationTolerance = 2.5;      // mean, degrees
        private const double WorstRotationTolerance = 15.0;  // degrees
        private const double WorstShare = 2.0;             // worst position error, of its bound
        private const double MinDetectionRate = 0.9;       // of the visible markers

        private static readonly string[] Patterns = { "a", "b", "c" };
        internal const string Solid = "Solid|videotestsrc pattern=solid-color foreground-color=0xffc0c0c0|320x240@30,640x480@30";

        private sealed class Sample
        {
            public int Frame;
            public MarkerPose[][] Results;  // per pattern id
        }

        private sealed class Outcome
        {
            public int Visible, Found, Compared;
            public double WorstCorner, WorstPosition, WorstRotation, WorstPlacement;
            public double SumCorner, SumPosition, SumRotation, SumPlacement;

            public double Mean(double sum)
            {
                return Compared == 0 ? double.NaN : sum / Compared;
            }
        }

        private static string SceneCamera(string truthFile)
        {
            return string.Format("Scene|tobrelscenesrc truth-file={0} data-dir={1}|640x480@30", truthFile,
                                 Context.DataDir);
        }

        private static MarkerTracker SceneTracker(TobrelCamera camera)
        {
            var tracker = new MarkerTracker(camera, Context.CameraFile);
            for (int i = 0; i < Patterns.Length; ++i)
                Check.Equal(i, tracker.LoadPattern(Context.PatternFile(Patterns[i][0]), MarkerWidth), "pattern id");
            return tracker;
        }

        private static OrderedTracker TrackerInOrder(TobrelCamera camera, string[] order)
        {
            var tracker = new MarkerTracker(camera, Context.CameraFile);
            foreach (string p in order) tracker.LoadPattern(Context.PatternFile(p[0]), MarkerWidth);
            return new OrderedTracker { Tracker = tracker, Order = order };
        }

        private sealed class OrderedTracker
        {
            public MarkerTracker Tracker;
            public string[] Order;  // pattern letter of each id
        }

        // Two Plays in one editor session: the library stays loaded, the second
        // loads the patterns in another order. Every result of the second Play,
        // from its first detection on, is the marker of the pattern its id names,
        // told by its corners against the scene's truth.
        [Test]
        public static void ASecondPlayReportsItsOwnPatternIds()
        {
            string truthFile = Path.Combine(Context.WorkDir, "truth-plays.txt");
            foreach (string[] order in new[] { new[] { "a", "b", "c" }, new[] { "c", "b", "a" } })
            {
                using (TobrelCamera camera = OpenScene(truthFile, true))
                {
                    OrderedTracker scene = TrackerInOrder(camera, order);
                    List<Sample> samples = Track(camera, scene.Tracker, () => scene.Tracker.DetectAdaptive());
                    Dictionary<int, List<TruthMarker>> truth = TruthMarker.ReadFile(truthFile);
                    int results = 0;
                    foreach (Sample sample in samples.Take(10))
                        for (int id = 0; id < order.Length; ++id)
                            foreach (MarkerPose pose in sample.Results[id])
                            {
                                ++results;
                                TruthMarker nearest = truth[sample.Frame].Where(m => m.Visible)
                                    .OrderBy(m => Hypot(pose.Centre.X - m.CentreX, pose.Centre.Y - m.CentreY))
                                    .FirstOrDefault();
                                string where = string.Format("patterns {0}: frame {1}, id {2} at {3}",
                                                             string.Join("", order), sample.Frame, id, pose.Centre);
                                Check.True(nearest != null, where + ": a marker is in the picture");
                                Check.Equal(Patterns[nearest.Pattern], order[id], where + ": the marker's pattern");
                            }
                    Check.AtLeast(10, results, "results of the first detections with patterns " + string.Join("", order));
                    scene.Tracker.Dispose();
                }
            }
        }

        // Smoothing takes each detection once: asking for the same pattern twice
        // after one detection gives the same poses, however much time passed
        // between the calls.
        [Test]
        public static void SmoothingFiltersEachDetectionOnce()
        {
            string truthFile = Path.Combine(Context.WorkDir, "truth-smoothing.txt");
            using (TobrelCamera camera = OpenScene(truthFile, true))
            using (MarkerTracker tracker = SceneTracker(camera))
            {
                double now = 0;
                tracker.Clock = () => now += 0.001;
                tracker.Smoothing = new PoseSmoothing();
                int compared = 0;
                Track(camera, tracker, () => tracker.DetectAdaptive(), frame =>
                {
                    for (int id = 0; id < Patterns.Length; ++id)
                    {
                        MarkerPose[] again = tracker.GetMarkers(id);
                        MarkerPose[] thrice = tracker.GetMarkers(id);
                        Check.Equal(again.Length, thrice.Length, "markers of one detection");
                        for (int k = 0; k < again.Length; ++k, ++compared)
                        {
                            Check.True(again[k].Position.X == thrice[k].Position.X &&
                                       again[k].Position.Z == thrice[k].Position.Z &&
                                       again[k].Rotation.W == thrice[k].Rotation.W,
                                       "frame " + frame + ": the same detection smoothed twice gives one pose");
                        }
                    }
                });
                Check.AtLeast(SampledFrames, compared, "poses compared");
            }
        }

        private static TobrelCamera OpenScene(string truthFile, bool colour)
        {
            Context.SetVirtualCameras(SceneCamera(truthFile));
            TobrelCamera camera = TobrelCamera.Open();
            if (!camera.Devices.Any(d => d.Name == "Scene"))
            {
                camera.Dispose();
                Check.Fail("the library lists no Scene camera: tobrelscenesrc is not registered");
            }
            camera.Connect("Scene");
            camera.StartStreaming(colour);
            Check.True(camera.WaitForFrame(SceneTimeout), "a first scene frame");
            return camera;
        }

        // Detects on distinct frames, each known by its stamp read before and
        // after the detection and the result queries.
        private static List<Sample> Track(TobrelCamera camera, MarkerTracker tracker, Func<bool> detect,
                                          Action<int> afterDetection = null)
        {
            var samples = new List<Sample>();
            var seen = new HashSet<int>();
            var clock = System.Diagnostics.Stopwatch.StartNew();
            while (samples.Count < SampledFrames && clock.Elapsed < SceneTimeout)
            {
                int? before = FrameStamp.Read(camera);
                if (before == null || seen.Contains(before.Value))
                {
                    Thread.Sleep(3);
                    continue;
                }
                Check.True(detect(), "detection on frame " + before);
                var results = Enumerable.Range(0, Patterns.Length).Select(id => tracker.GetMarkers(id)).ToArray();
                if (afterDetection != null) afterDetection(before.Value);
                if (FrameStamp.Read(camera) != before) continue;  // the frame changed meanwhile
                seen.Add(before.Value);
                samples.Add(new Sample { Frame = before.Value, Results = results });
            }
            Check.Equal(SampledFrames, samples.Count, "frames sampled");
            return samples;
        }

        // Compares every visible marker of the truth with the result of its
        // pattern nearest to it.
        private static Outcome Compare(List<Sample> samples, string truthFile)
        {
            Dictionary<int, List<TruthMarker>> truth = TruthMarker.ReadFile(truthFile);
            CameraParameters camera = CameraParameters.Load(Context.CameraFile);
            var outcome = new Outcome();
            foreach (Sample sample in samples)
            {
                List<TruthMarker> markers;
                Check.True(truth.TryGetValue(sample.Frame, out markers), "truth of frame " + sample.Frame);
                foreach (TruthMarker m in markers.Where(m => m.Visible))
                {
                    ++outcome.Visible;
                    MarkerPose[] candidates = sample.Results[m.Pattern];
                    if (candidates.Length == 0) continue;
                    MarkerPose pose = candidates.OrderBy(c => Hypot(c.Centre.X - m.CentreX, c.Centre.Y - m.CentreY)).First();
                    if (Hypot(pose.Centre.X - m.CentreX, pose.Centre.Y - m.CentreY) > MatchRadius) continue;
                    ++outcome.Found;
                    CompareOne(camera, m, pose, sample.Frame, outcome);
                }
            }
            return outcome;
        }

        private static void CompareOne(CameraParameters camera, TruthMarker m, MarkerPose pose, int frame,
                                       Outcome outcome)
        {
            ++outcome.Compared;
            string where = string.Format("frame {0} marker {1}", frame, m.Marker);
            Check.AtLeast(0.5, pose.Confidence, where + " confidence");

            // Corners: the detector's are ideal (undistorted) pixels in its own
            // order; the truth's observed, in marker order.
            for (int i = 0; i < 4; ++i)
            {
                double best = double.MaxValue;
                for (int j = 0; j < 4; ++j)
                {
                    double[] observed = Geometry.Observed(camera, pose.Corners[j].X, pose.Corners[j].Y);
                    best = Math.Min(best, Geometry.Distance(observed, new[] { m.Corners[i, 0], m.Corners[i, 1] }));
                }
                outcome.WorstCorner = Math.Max(outcome.WorstCorner, best);
                outcome.SumCorner += best / 4;
            }

            // Position (-tx, -ty, tz), the library's (-1.5 tx, -1.5 ty, tz) with the
            // 1.5 undone, and rotation (qx, qy, -qz, qw); the position error is
            // taken against the distance.
            double[,] t = m.Transform;
            var expected = new[] { -t[0, 3], -t[1, 3], t[2, 3] };
            Check.Near(1.5 * pose.Position.X, pose.HostPosition.X, 1e-5 * Math.Abs(pose.HostPosition.X) + 1e-6,
                       where + ": the library's x is the position's, scaled by 1.5");
            Check.Equal(pose.Position.Z, pose.HostPosition.Z, where + ": the library's z is the position's");
            var translation = new[] { t[0, 3], t[1, 3], t[2, 3] };
            double distance = Geometry.Distance(translation, new double[3]);
            double positionError = Geometry.Distance(
                translation, new double[] { -pose.Position.X, -pose.Position.Y, pose.Position.Z });
            double positionShare = positionError / (PositionRelative * distance + PositionAbsolute);
            outcome.WorstPosition = Math.Max(outcome.WorstPosition, positionShare);
            outcome.SumPosition += positionShare;
            double[] q = Geometry.TrackerQuaternion(t);
            q[2] = -q[2];
            double rotationError = Geometry.AngleDegrees(q, pose.Rotation);
            if (Environment.GetEnvironmentVariable("TOBREL_CLIENT_TEST_VERBOSE") != null)
                Console.WriteLine("      {0}: position {1} expected {2:F1} {3:F1} {4:F1}, error {5:F2}; rotation {6} expected {7:F4} {8:F4} {9:F4} {10:F4}, error {11:F2}",
                                  where, pose.Position, expected[0], expected[1], expected[2], positionError,
                                  pose.Rotation, q[0], q[1], q[2], q[3], rotationError);
            if (double.IsNaN(rotationError)) rotationError = 180.0;
            outcome.WorstRotation = Math.Max(outcome.WorstRotation, rotationError);
            outcome.SumRotation += rotationError;

            // The mapping onto Unity's axes that HostAxes and MarkerAnchor state:
            // marker point p lands at position + rotation * (-px, -py, pz) in the
            // camera frame turned half a turn, and, unmirrored, at position +
            // rotation * (px, -py, pz) in the camera frame with y negated. The
            // positions are checked above; here the offset of two corners from
            // the marker's centre, as an angle.
            double half = MarkerWidth / 2;
            double[] origin = Geometry.Apply(t, new double[3]);
            Quat plainRotation = HostAxes.UnmirroredRotation(pose.Rotation);
            foreach (var corner in new[] { new[] { -half, half, 0 }, new[] { half, half, 0 } })
            {
                double[] c = Geometry.Apply(t, corner);
                var offset = new[] { c[0] - origin[0], c[1] - origin[1], c[2] - origin[2] };
                double[] mirrored = Geometry.Rotate(pose.Rotation, new[] { -corner[0], -corner[1], corner[2] });
                double[] plain = Geometry.Rotate(plainRotation, new[] { corner[0], -corner[1], corner[2] });
                double length = Geometry.Distance(offset, new double[3]);
                double mirroredError = Geometry.Distance(new[] { -offset[0], -offset[1], offset[2] }, mirrored);
                double plainError = Geometry.Distance(new[] { offset[0], -offset[1], offset[2] }, plain);
                double degrees = Math.Max(mirroredError, plainError) / length * 180 / Math.PI;
                outcome.WorstPlacement = Math.Max(outcome.WorstPlacement, degrees);
                outcome.SumPlacement += degrees / 2;
            }
        }

        private static double Hypot(double x, double y)
        {
            return Math.Sqrt(x * x + y * y);
        }

        private static void CheckOutcome(Outcome outcome, string path)
        {
            Console.WriteLine("    {0}: {1} of {2} visible markers found; corner error mean {3:F2} worst {4:F2} px; " +
                              "rotation error mean {5:F2} worst {6:F2} deg; position error mean {7:F2} worst {8:F2} of " +
                              "its bound; mapped corner direction error mean {9:F2} worst {10:F2} deg",
                              path, outcome.Found, outcome.Visible, outcome.Mean(outcome.SumCorner), outcome.WorstCorner,
                              outcome.Mean(outcome.SumRotation), outcome.WorstRotation, outcome.Mean(outcome.SumPosition),
                              outcome.WorstPosition, outcome.Mean(outcome.SumPlacement), outcome.WorstPlacement);
            Check.AtLeast(SampledFrames, outcome.Visible, "visible markers in the sampled frames");
            Check.AtLeast(MinDetectionRate, (double)outcome.Found / outcome.Visible, path + " detection rate");
            Check.AtMost(CornerTolerance, outcome.Mean(outcome.SumCorner), path + " mean corner error, pixels");
            Check.AtMost(WorstCornerTolerance, outcome.WorstCorner, path + " worst corner error, pixels");
            Check.AtMost(RotationTolerance, outcome.Mean(outcome.SumRotation), path + " mean rotation error, degrees");
            Check.AtMost(WorstRotationTolerance, outcome.WorstRotation, path + " worst rotation error, degrees");
            Check.AtMost(1.0, outcome.Mean(outcome.SumPosition), path + " mean position error over its bound");
            Check.AtMost(WorstShare, outcome.WorstPosition, path + " worst position error over its bound");
            Check.AtMost(RotationTolerance, outcome.Mean(outcome.SumPlacement), path + " mean mapped corner direction error, degrees");
            Check.AtMost(WorstRotationTolerance, outcome.WorstPlacement, path + " worst mapped corner direction error, degrees");
        }

        [Test]
        public static void AdaptivePathFindsTheSceneMarkers()
        {
            string truthFile = Path.Combine(Context.WorkDir, "truth-adaptive.txt");
            using (TobrelCamera camera = OpenScene(truthFile, true))
            using (MarkerTracker tracker = SceneTracker(camera))
            {
                Check.Equal(new FrameSize(640, 480), tracker.WorkingSize, "working size defaults to the frame size");
                bool comparedRaw = false;
                List<Sample> samples = Track(camera, tracker, () => tracker.DetectAdaptive(AdaptiveThreshold.Default),
                                             frame =>
                                             {
                                                 if (!comparedRaw) comparedRaw = SameAsTheLibrary(tracker);
                                             });
                Check.True(comparedRaw, "a frame with a marker to compare with the library's own results");
                CheckOutcome(Compare(samples, truthFile), "adaptive");
            }
        }

        // The camera file and patterns as a Unity asset holds them: bytes, no path.
        [Test]
        public static void CameraFileAndPatternsAsBytesFindTheSceneMarkers()
        {
            string truthFile = Path.Combine(Context.WorkDir, "truth-bytes.txt");
            using (TobrelCamera camera = OpenScene(truthFile, true))
            using (var tracker = new MarkerTracker(camera, File.ReadAllBytes(Context.CameraFile)))
            {
                for (int i = 0; i < Patterns.Length; ++i)
                    Check.Equal(i, tracker.LoadPattern(File.ReadAllBytes(Context.PatternFile(Patterns[i][0])), MarkerWidth,
                                                       "tobrel-" + Patterns[i]), "pattern id");
                Check.Equal("tobrel-b", tracker.Patterns[1].Path, "the pattern's name");
                List<Sample> samples = Track(camera, tracker, () => tracker.DetectAdaptive(AdaptiveThreshold.Default));
                CheckOutcome(Compare(samples, truthFile), "from bytes");
            }
        }

        // Without smoothing the records hold exactly what the export wrote.
        private static bool SameAsTheLibrary(MarkerTracker tracker)
        {
            for (int id = 0; id < Patterns.Length; ++id)
            {
                MarkerPose[] records = tracker.GetMarkers(id, 0.0, 4);
                if (records.Length == 0) continue;
                var confidences = new double[4];
                var positions = new float[12];
                var rotations = new float[16];
                var centres = new float[8];
                var corners = new float[32];
                int count = UnityTobrel.getDetectionResultsByID(id, 0.0, 4, MarkerWidth, 0, confidences, positions,
                                                                rotations, centres, corners);
                Check.Equal(count, records.Length, "result count");
                for (int k = 0; k < count; ++k)
                {
                    MarkerPose r = records[k];
                    Check.True(r.PatternId == id && r.Confidence == confidences[k] &&
                               r.HostPosition.X == positions[3 * k] && r.HostPosition.Y == positions[3 * k + 1] &&
                               r.HostPosition.Z == positions[3 * k + 2] && r.Position.X == positions[3 * k] / 1.5f &&
                               r.Rotation.Z == rotations[4 * k + 2] && r.Rotation.W == rotations[4 * k + 3] &&
                               r.Centre.Y == centres[2 * k + 1] && r.Corners.C3.X == corners[8 * k + 6],
                               "record " + k + " of pattern " + id + " is the library's result");
                }
                return true;
            }
            return false;
        }

        // The refined mode's aims on the scene camera, beside the exact mode's
        // tolerances above.
        private const double RefinedCornerTolerance = 0.3;    // mean, pixels
        private const double RefinedRotationTolerance = 0.5;  // mean, degrees

        [Test]
        public static void RefinedModeIsOffByDefaultAndTracksTheSceneMoreClosely()
        {
            string truthFile = Path.Combine(Context.WorkDir, "truth-refined.txt");
            using (TobrelCamera camera = OpenScene(truthFile, true))
            {
                Outcome exact, refined;
                using (MarkerTracker tracker = SceneTracker(camera))
                {
                    Check.Equal(TrackingMode.Exact, tracker.Mode, "mode of a new tracker");
                    exact = Compare(Track(camera, tracker, () => tracker.DetectAdaptive(AdaptiveThreshold.Default)),
                                    truthFile);
                    tracker.Mode = TrackingMode.Refined;
                    Check.Equal(1, UnityTobrel.tobrelTrackingMode(), "the library's mode");
                    Check.Throws<ArgumentOutOfRangeException>(() => tracker.Mode = (TrackingMode)7, "mode 7");
                    Check.Equal(TrackingMode.Refined, tracker.Mode, "mode after a refused value");
                    refined = Compare(Track(camera, tracker, () => tracker.DetectAdaptive(AdaptiveThreshold.Default)),
                                      truthFile);
                }
                CheckOutcome(exact, "exact");
                CheckOutcome(refined, "refined");
                Check.AtMost(RefinedCornerTolerance, refined.Mean(refined.SumCorner), "refined mean corner error, pixels");
                Check.AtMost(RefinedRotationTolerance, refined.Mean(refined.SumRotation), "refined mean rotation error, degrees");
                Check.True(refined.Mean(refined.SumPosition) < exact.Mean(exact.SumPosition) / 2,
                           "refined positions at least twice as close as the exact ones");
                using (MarkerTracker next = SceneTracker(camera))
                    Check.Equal(TrackingMode.Exact, next.Mode, "mode of the next tracker");
            }
        }

        [Test]
        public static void FixedPathOnAGreyStreamFindsTheSceneMarkers()
        {
            string truthFile = Path.Combine(Context.WorkDir, "truth-fixed.txt");
            using (TobrelCamera camera = OpenScene(truthFile, false))
            using (MarkerTracker tracker = SceneTracker(camera))
            {
                List<Sample> samples = Track(camera, tracker, () => tracker.Detect(100));
                CheckOutcome(Compare(samples, truthFile), "fixed");
            }
        }

        [Test]
        public static void ThresholdViewIsTheAdaptiveImageTurnedHalfATurn()
        {
            string truthFile = Path.Combine(Context.WorkDir, "truth-view.txt");
            using (TobrelCamera camera = OpenScene(truthFile, true))
            using (MarkerTracker tracker = SceneTracker(camera))
            {
                FrameSize size = tracker.WorkingSize;
                var view = new Color[size.PixelCount];
                for (int i = 0; i < view.Length; ++i) view[i].a = 0.75f;
                int viewFrame = -1;
                var clock = System.Diagnostics.Stopwatch.StartNew();
                while (viewFrame < 0 && clock.Elapsed < SceneTimeout)
                {
                    int? before = FrameStamp.Read(camera);
                    if (before == null) continue;
                    Check.True(tracker.DetectAdaptive(AdaptiveThreshold.Default), "adaptive detection");
                    Check.True(tracker.FillThresholdView(view), "threshold view after an adaptive detection");
                    if (FrameStamp.Read(camera) == before) viewFrame = before.Value;
                }
                Check.True(viewFrame >= 0, "a view of one known frame");
                Check.True(view.All(c => (c.r == 1f || c.r == 0.375f) && c.g == c.r && c.b == c.r && c.a == 0.75f),
                           "view colours are 1 or 0.375 in red, green and blue, alpha untouched");

                // Beside the middle of a visible marker's outer edge: dark just
                // inside, light just outside, each at the turned position.
                TruthMarker m = TruthMarker.ReadFile(truthFile)[viewFrame].FirstOrDefault(t => t.Visible);
                Check.True(m != null, "a visible marker in frame " + viewFrame);
                double cx = m.CentreX, cy = m.CentreY;
                int checkedEdges = 0;
                for (int e = 0; e < 4; ++e)
                {
                    double mx = (m.Corners[e, 0] + m.Corners[(e + 1) % 4, 0]) / 2;
                    double my = (m.Corners[e, 1] + m.Corners[(e + 1) % 4, 1]) / 2;
                    double dx = cx - mx, dy = cy - my, n = Hypot(dx, dy);
                    dx /= n;
                    dy /= n;
                    Func<double, float> at = d =>
                    {
                        int x = (int)Math.Round(mx + d * dx), y = (int)Math.Round(my + d * dy);
                        return view[(size.Height - 1 - y) * size.Width + (size.Width - 1 - x)].r;
                    };
                    Check.Equal(0.375f, at(3.0), "edge " + e + ": 3 px inside the border");
                    Check.Equal(1f, at(-4.0), "edge " + e + ": 4 px outside the border");
                    ++checkedEdges;
                }
                Check.Equal(4, checkedEdges, "edges looked at");
            }
        }

        [Test]
        public static void TrackerRefusalsAreExceptions()
        {
            Context.SetVirtualCameras(Solid);
            using (TobrelCamera camera = TobrelCamera.Open())
            {
                camera.Connect("Solid");
                Check.Throws<InvalidOperationException>(() => new MarkerTracker(camera, Context.CameraFile),
                                                        "set-up before streaming");
                camera.StartStreaming(true);
                Check.True(camera.WaitForFrame(TimeSpan.FromSeconds(5)), "streaming");
                Check.Throws<FileNotFoundException>(() => new MarkerTracker(camera, Path.Combine(Context.WorkDir, "none.dat")),
                                                    "missing camera file");
                string shortFile = Path.Combine(Context.WorkDir, "short-camera.dat");
                File.WriteAllBytes(shortFile, new byte[40]);
                Check.Throws<TobrelException>(() => new MarkerTracker(camera, shortFile), "camera file shorter than a record");
                Check.Throws<TobrelException>(() => new MarkerTracker(camera, new byte[40]), "camera bytes shorter than a record");
                Check.Throws<ArgumentNullException>(() => new MarkerTracker(camera, (byte[])null), "no camera bytes");
                Check.Throws<ArgumentOutOfRangeException>(() => new MarkerTracker(camera, Context.CameraFile, new FrameSize(0, 240)),
                                                          "working width 0");
                Check.Throws<ArgumentOutOfRangeException>(() => new MarkerTracker(camera, Context.CameraFile, new FrameSize(20000, 8)),
                                                          "working width beyond the library's");
                Check.Throws<ArgumentOutOfRangeException>(() => new MarkerTracker(camera, Context.CameraFile, new FrameSize(8192, 4096)),
                                                          "working size beyond the library's");
                // HD and odd widths set up and detect: the library's working images have packed rows.
                foreach (var size in new[] { new FrameSize(1920, 1080), new FrameSize(318, 240) })
                    using (var tracker = new MarkerTracker(camera, Context.CameraFile, size))
                    {
                        tracker.LoadPattern(Context.PatternFile('a'), 80f);
                        Check.True(tracker.DetectAdaptive(), "adaptive detection at working size " + size);
                    }

                using (var tracker = new MarkerTracker(camera, Context.CameraFile))
                {
                    Check.Throws<InvalidOperationException>(() => new MarkerTracker(camera, Context.CameraFile), "a second tracker");
                    Check.Throws<InvalidOperationException>(() => tracker.DetectAdaptive(), "detection before a pattern");
                    Check.Throws<FileNotFoundException>(() => tracker.LoadPattern(Path.Combine(Context.WorkDir, "none.patt"), 80f),
                                                        "missing pattern file");
                    string garbage = Path.Combine(Context.WorkDir, "garbage.patt");
                    File.WriteAllText(garbage, "not a pattern");
                    Check.Throws<TobrelException>(() => tracker.LoadPattern(garbage, 80f), "unreadable pattern file");
                    Check.Throws<TobrelException>(() => tracker.LoadPattern(File.ReadAllBytes(garbage), 80f, "garbage"),
                                                  "unreadable pattern bytes");
                    Check.Throws<ArgumentNullException>(() => tracker.LoadPattern((byte[])null, 80f, "none"), "no pattern bytes");
                    Check.Throws<ArgumentOutOfRangeException>(() => tracker.LoadPattern(Context.PatternFile('a'), 0f), "zero width");
                    Check.Equal(0, tracker.LoadPattern(Context.PatternFile('a'), 80f), "first id after refused loads");
                    Check.Throws<InvalidOperationException>(() => tracker.Detect(100), "fixed path on a colour stream");
                    Check.Throws<ArgumentOutOfRangeException>(() => tracker.DetectAdaptive(new AdaptiveThreshold(24, 7f)),
                                                              "even block size");
                    Check.True(tracker.DetectAdaptive(), "adaptive detection on a plain picture");
                    Check.Equal(0, tracker.GetMarkers(0).Length, "no markers in a plain picture");
                    Check.Throws<ArgumentOutOfRangeException>(() => tracker.GetMarkers(1), "id of no pattern");
                    Check.Throws<ArgumentException>(() => tracker.FillThresholdView(new Color[tracker.WorkingSize.PixelCount - 1]),
                                                    "threshold view array too short");

                    camera.SetMode(1);
                    Check.Throws<InvalidOperationException>(() => tracker.DetectAdaptive(), "detection after a mode change");
                }
                Check.True(camera.Tracker == null, "the camera forgets a disposed tracker");
            }
        }

        [Test]
        public static void SetUpAgainFromPathsWithNonAsciiNames()
        {
            string folder = Path.Combine(Context.WorkDir, "Märker ü");
            Directory.CreateDirectory(folder);
            string cameraFile = Path.Combine(folder, "kamera.dat");
            string patternFile = Path.Combine(folder, "müster.patt");
            File.Copy(Context.CameraFile, cameraFile, true);
            File.Copy(Context.PatternFile('b'), patternFile, true);
            Context.SetVirtualCameras(Solid);
            using (TobrelCamera camera = TobrelCamera.Open())
            {
                camera.Connect("Solid");
                camera.StartStreaming(true);
                Check.True(camera.WaitForFrame(TimeSpan.FromSeconds(5)), "streaming");
                var first = new MarkerTracker(camera, cameraFile);
                Check.Equal(0, first.LoadPattern(patternFile, 80f), "first id");
                Check.Equal(1, first.LoadPattern(Context.PatternFile('a'), 80f), "second id");
                first.Dispose();
                first.Dispose();
                Check.Throws<ObjectDisposedException>(() => first.DetectAdaptive(), "use after Dispose");
                using (var second = new MarkerTracker(camera, cameraFile, new FrameSize(160, 120)))
                {
                    Check.Equal(0, second.LoadPattern(patternFile, 80f), "ids start at 0 after a teardown");
                    Check.True(second.DetectAdaptive(), "the second set-up detects");
                }
                var left = new MarkerTracker(camera, Context.CameraFile);
                left.LoadPattern(patternFile, 80f);
                camera.Dispose();  // tears its tracker down too
                Check.True(left.IsDisposed, "disposing the camera disposes its tracker");
            }
        }
    }
}
