// The package's Unity scripts played as a user plays them, in the runnable
// UnityEngine stand-in: the sample scene on the marker-scene camera, with
// what the Unity camera would draw compared against the picture; and the
// static state Unity keeps between Plays when "Reload Domain" is off.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using U = UnityEngine;
using UnityEngine.StandIn;

namespace Tobrel.ClientTest
{
    public static class UnityPlayTests
    {
        private const float PatternWidth = 0.08f;  // metres, as the sample takes it
        private const int ComparedFrames = 20;
        private static readonly string[] Patterns = { "a", "b", "c" };

        private sealed class SampleCase
        {
            public bool Mirrored, ExactProjection;
            // Bounds of the drawn marker square's corners against the detected corners,
            // pixels: the median and the worst over every anchored marker.
            public double MedianBound, WorstBound;

            public override string ToString()
            {
                return (Mirrored ? "mirrored" : "plain") + (ExactProjection ? ", projection matrix" : ", field of view");
            }
        }

        // With the camera file's projection matrix the drawn square differs from
        // the detected corners only by the pose fit's own residual (about 1.7 px
        // median here: the fit runs in observed pixels); with the field of view
        // alone the principal point's offset from the centre adds to it.
        private static readonly SampleCase[] SampleCases =
        {
            new SampleCase { Mirrored = true, ExactProjection = true, MedianBound = 2.5, WorstBound = 4.0 },
            new SampleCase { Mirrored = false, ExactProjection = true, MedianBound = 2.5, WorstBound = 4.0 },
            new SampleCase { Mirrored = true, ExactProjection = false, MedianBound = 3.5, WorstBound = 7.0 },
        };

        private static System.Reflection.Assembly UnityPart
        {
            get { return typeof(MarkerTracking).Assembly; }
        }

        private static string StreamingAssets()
        {
            string root = Path.Combine(Context.WorkDir, "StreamingAssets");
            string folder = Path.Combine(root, "UnityTobrel");
            Directory.CreateDirectory(folder);
            File.Copy(Context.CameraFile, Path.Combine(folder, "camera_640x480.dat"), true);
            foreach (string p in Patterns)
                File.Copy(Context.PatternFile(p[0]), Path.Combine(folder, "tobrel-" + p + ".patt"), true);
            return root;
        }

        [Case]
        public static void SampleSceneDrawsMarkerSizedContentOnTheMarkers()
        {
            var failures = new List<string>();
            foreach (SampleCase c in SampleCases)
            {
                try
                {
                    PlaySample(c);
                }
                catch (CheckFailed e)
                {
                    failures.Add(e.Message);
                }
            }
            Check.True(failures.Count == 0, string.Join("; ", failures));
        }

        private static void PlaySample(SampleCase c)
        {
            string truthFile = Path.Combine(Context.WorkDir, "truth-sample.txt");
            Context.SetVirtualCameras(string.Format(
                "Scene|tobrelscenesrc truth-file={0} data-dir={1}|640x480@30", truthFile, Context.DataDir));
            Player.StreamingAssetsPath = StreamingAssets();
            Player.BeginPlay(UnityPart);
            try
            {
                var holder = new U.GameObject("UnityTobrel sample");
                holder.SetActive(false);
                var scene = holder.AddComponent<SampleScene>();
                scene.deviceName = "Scene";
                scene.patternFiles = Patterns.Select(p => "UnityTobrel/tobrel-" + p + ".patt").ToArray();
                scene.patternWidth = PatternWidth;
                scene.mirrored = c.Mirrored;
                holder.SetActive(true);
                var tracking = Player.Find<MarkerTracking>();
                Check.True(tracking != null && Player.Errors.Count == 0,
                           c + ": the sample builds its scene (" + string.Join("; ", Player.Errors) + ")");
                tracking.exactProjection = c.ExactProjection;

                Player.Frame(1.0 / 30);  // Start: the tracker and the Unity camera are set up
                Check.True(Player.Errors.Count == 0, c + ": the sample starts (" + string.Join("; ", Player.Errors) + ")");
                U.Camera unityCamera = tracking.sceneCamera;
                Check.Equal(c.ExactProjection, unityCamera.HasCustomProjection, c + ": projection matrix set");
                Check.True(unityCamera.farClipPlane > 2f && unityCamera.nearClipPlane < 0.1f,
                           c + ": the clip planes keep markers from 0.1 to 2 m");
                CheckPictureFillsTheView(unityCamera, tracking.background.target.transform, c);

                CameraParameters parameters = CameraParameters.Load(Context.CameraFile);
                Dictionary<int, List<TruthMarker>> truth = null;
                var errors = new List<double>();
                var truthErrors = new List<double>();
                var anchors = Enumerable.Range(0, Patterns.Length)
                    .Select(id => Player.FindObject("Marker anchor " + id).GetComponent<MarkerAnchor>()).ToArray();
                var seen = new HashSet<int>();
                var clock = System.Diagnostics.Stopwatch.StartNew();
                while (seen.Count < ComparedFrames && clock.Elapsed < TimeSpan.FromSeconds(10))
                {
                    TobrelCamera camera = tracking.background.Camera;
                    int? before = FrameStamp.Read(camera);
                    if (before == null || seen.Contains(before.Value))
                    {
                        Thread.Sleep(3);
                        continue;
                    }
                    Player.Frame(1.0 / 30);
                    if (FrameStamp.Read(camera) != before) continue;
                    seen.Add(before.Value);
                    if (truth == null || !truth.ContainsKey(before.Value)) truth = TruthMarker.ReadFile(truthFile);
                    foreach (MarkerAnchor anchor in anchors)
                    {
                        MarkerPose[] found = tracking.Markers(anchor.patternId);
                        Check.Equal(found.Length > 0, anchor.content.activeSelf,
                                    c + ": the content is shown while its marker is seen");
                        if (found.Length == 0) continue;
                        MarkerPose best = found.OrderByDescending(m => m.Confidence).First();
                        double[][] drawn = DrawnSquare(unityCamera, anchor, c.Mirrored);
                        errors.Add(CornerDistance(drawn, Enumerable.Range(0, 4)
                            .Select(i => new double[] { best.Corners[i].X, best.Corners[i].Y }).ToArray()));
                        TruthMarker t = truth[before.Value].FirstOrDefault(
                            m => m.Visible && m.Pattern == anchor.patternId &&
                                 Math.Abs(m.CentreX - best.Centre.X) + Math.Abs(m.CentreY - best.Centre.Y) < 20);
                        if (t == null) continue;
                        double[][] drawnObserved = drawn.Select(p => Geometry.Observed(parameters, p[0], p[1])).ToArray();
                        truthErrors.Add(CornerDistance(drawnObserved, Enumerable.Range(0, 4)
                            .Select(i => new[] { t.Corners[i, 0], t.Corners[i, 1] }).ToArray()));
                    }
                }
                Check.Equal(ComparedFrames, seen.Count, c + ": frames played");
                Console.WriteLine("    {0}: drawn marker square against the detected corners: median {1:F2}, worst {2:F2} px " +
                                  "({3} markers); against the scene's truth: median {4:F2}, worst {5:F2} px",
                                  c, Median(errors), errors.DefaultIfEmpty(double.NaN).Max(), errors.Count,
                                  Median(truthErrors), truthErrors.DefaultIfEmpty(double.NaN).Max());
                Check.AtLeast(ComparedFrames, errors.Count, c + ": anchored markers compared");
                Check.AtLeast(errors.Count / 2, truthErrors.Count, c + ": anchored markers compared with the truth");
                Check.AtMost(c.MedianBound, Median(errors), c + ": median corner error against the detected corners");
                Check.AtMost(c.WorstBound, errors.Max(), c + ": worst corner error against the detected corners");
                Check.AtMost(c.MedianBound + 1.0, Median(truthErrors), c + ": median corner error against the truth");
            }
            finally
            {
                Player.EndPlay();
            }
            Check.True(Player.Find<MarkerTracking>() == null, c + ": the Play's objects are gone");
            Check.Equal(0, Player.LiveMaterialInstances, c + ": material instances left behind");
            // The camera was released with the scene: the next Open works.
            using (TobrelCamera again = TobrelCamera.Open()) Check.True(again.Devices.Count > 0, "a camera after the Play");
        }

        // The fitted picture's corners land on the corners of the view.
        private static void CheckPictureFillsTheView(U.Camera unityCamera, U.Transform picture, SampleCase c)
        {
            foreach (var corner in new[] { new[] { -0.5, -0.5 }, new[] { 0.5, 0.5 } })
            {
                var local = new[]
                {
                    picture.localPosition.x + corner[0] * picture.localScale.x,
                    picture.localPosition.y + corner[1] * picture.localScale.y, (double)picture.localPosition.z,
                };
                double[] ndc = Project(unityCamera, local);
                Check.Near(2 * corner[0], ndc[0], 1e-4, c + ": the picture's edge fills the view in x");
                Check.Near(2 * corner[1], ndc[1], 1e-4, c + ": the picture's edge fills the view in y");
            }
        }

        // The base of the anchor's cube (the square it stands on), as picture
        // pixels where the Unity camera draws it over the background.
        private static double[][] DrawnSquare(U.Camera unityCamera, MarkerAnchor anchor, bool mirrored)
        {
            U.Transform cube = anchor.content.transform;
            var result = new List<double[]>();
            foreach (var v in new[] { new[] { -0.5f, -0.5f }, new[] { 0.5f, -0.5f }, new[] { 0.5f, 0.5f }, new[] { -0.5f, 0.5f } })
            {
                var inCube = new U.Vector3(v[0] * cube.localScale.x, v[1] * cube.localScale.y, -0.5f * cube.localScale.z);
                U.Vector3 inAnchor = cube.localRotation * inCube;
                inAnchor = new U.Vector3(inAnchor.x + cube.localPosition.x, inAnchor.y + cube.localPosition.y,
                                         inAnchor.z + cube.localPosition.z);
                U.Vector3 turned = anchor.transform.localRotation * inAnchor;
                U.Vector3 p = anchor.transform.localPosition;
                double[] ndc = Project(unityCamera, new double[] { p.x + turned.x, p.y + turned.y, p.z + turned.z });
                // The background's texture mapping: mirrored turns the picture half
                // a turn about the vertical; both show its top row at the top.
                double u = mirrored ? (1 - ndc[0]) / 2 : (1 + ndc[0]) / 2;
                double vTop = (1 - ndc[1]) / 2;
                result.Add(new[] { u * 640 - 0.5, vTop * 480 - 0.5 });
            }
            return result.ToArray();
        }

        // Normalised device coordinates of a point of the camera's local frame
        // (x right, y up, z forward), as Unity projects it.
        private static double[] Project(U.Camera unityCamera, double[] p)
        {
            U.Matrix4x4 m = unityCamera.projectionMatrix;
            var view = new[] { p[0], p[1], -p[2], 1.0 };
            var clip = new double[4];
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) clip[r] += m[r, k] * view[k];
            return new[] { clip[0] / clip[3], clip[1] / clip[3] };
        }

        // Mean distance of each corner of `a` to the nearest corner of `b`.
        private static double CornerDistance(double[][] a, double[][] b)
        {
            return a.Average(p => b.Min(q => Geometry.Distance(p, q)));
        }

        private static double Median(List<double> values)
        {
            if (values.Count == 0) return double.NaN;
            var sorted = values.OrderBy(v => v).ToList();
            return sorted[sorted.Count / 2];
        }

        [Case]
        public static void APlayThatNeverDisposedDoesNotBlockTheNextPlay()
        {
            Context.SetVirtualCameras(TrackingTests.Solid);
            Player.BeginPlay(UnityPart);
            TobrelCamera abandoned = TobrelCamera.Open();
            abandoned.Connect("Solid");
            abandoned.StartStreaming(true);
            Player.EndPlay();  // the script that opened it never disposed it
            Check.Throws<InvalidOperationException>(() => TobrelCamera.Open(),
                                                    "without the Play-start reset the old camera blocks Open");

            Player.BeginPlay(UnityPart);
            try
            {
                using (TobrelCamera camera = TobrelCamera.Open())
                {
                    camera.Connect("Solid");
                    camera.StartStreaming(true);
                    Check.True(camera.WaitForFrame(TimeSpan.FromSeconds(5)), "the new Play streams");
                    Check.Throws<ObjectDisposedException>(() => abandoned.StartStreaming(true),
                                                          "the abandoned camera refuses use");
                    abandoned.Dispose();  // harmless, and leaves the new camera streaming
                    Check.True(camera.WaitForFrame(TimeSpan.FromSeconds(5)), "still streaming");
                }
            }
            finally
            {
                Player.EndPlay();
            }
        }
    }
}
