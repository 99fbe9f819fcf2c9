// The package's Unity components played as a user sets them up, frame by
// frame: in Unity's Test Runner in Play Mode, and here in the UnityEngine
// stand-in, whose NUnit add-in (Tests~/StandIn) plays each [UnityTest] the
// same way. A scene made of MarkerTrackingCamera and MarkerAnchor with the
// sample's pattern assets dragged in, on the marker-scene camera, with each
// anchor's marker-sized square projected exactly as Unity draws it and
// looked up in the picture the background mesh shows there, against the
// scene's truth; the sample as imported; a camera that ends; textures
// uploaded once a frame; and the static state Unity keeps between Plays when
// "Reload Domain" is off.
//
// The assets are the sample's (its camera file and patterns, found by their
// GUIDs as Unity keeps them when the sample is imported), loaded through the
// Editor's asset database: in a player, or before the sample is imported,
// these tests are ignored with the reason.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Reflection;
using NUnit.Framework;
using UnityEngine.TestTools;
using U = UnityEngine;

namespace Tobrel.Tests
{
    [TestFixture]
    public class PlayTests : PackageFixture
    {
        private const float PatternWidth = 0.08f;  // metres
        private const int ComparedFrames = 20;
        private const int PictureWidth = 640, PictureHeight = 480;
        private static readonly TimeSpan Patience = TimeSpan.FromSeconds(10);
        private static readonly string[] AnchoredPatterns = { "a", "b" };

        private readonly List<string> errors_ = new List<string>();
        private readonly List<string> warnings_ = new List<string>();
        private HashSet<U.GameObject> before_;

        [SetUp]
        public void BeginScene()
        {
            errors_.Clear();
            warnings_.Clear();
            U.Application.logMessageReceived += Logged;
            before_ = new HashSet<U.GameObject>(U.SceneManagement.SceneManager.GetActiveScene().GetRootGameObjects());
        }

        [TearDown]
        public void EndScene()
        {
            U.Application.logMessageReceived -= Logged;
            DestroySceneObjects();
        }

        private void Logged(string message, string stackTrace, U.LogType type)
        {
            if (type == U.LogType.Warning) warnings_.Add(message);
            else if (type != U.LogType.Log) errors_.Add(message);
        }

        // What the test made, as a Play's end destroys it: at once, so that the
        // components release the camera before the next one opens it.
        private void DestroySceneObjects()
        {
            foreach (U.GameObject root in U.SceneManagement.SceneManager.GetActiveScene().GetRootGameObjects())
                if (before_ == null || !before_.Contains(root)) U.Object.DestroyImmediate(root);
        }

        // One of the sample's assets, by the GUID its .meta file gives it.
        private static U.TextAsset SampleAsset(string fileName)
        {
            string meta = Path.Combine(Path.Combine(Path.Combine(Context.PackageDir, "Samples~"), "CameraAndMarkers"),
                                       fileName + ".meta");
            string guid = File.ReadAllLines(meta).First(l => l.StartsWith("guid:")).Substring(5).Trim();
#if UNITY_EDITOR
            var asset = UnityEditor.AssetDatabase.LoadAssetAtPath<U.TextAsset>(UnityEditor.AssetDatabase.GUIDToAssetPath(guid));
            if (asset == null)
                Assert.Ignore("the sample CameraAndMarkers is not imported (Package Manager, UnityTobrel, Samples): " +
                              "this test uses its camera file and patterns");
            return asset;
#else
            Assert.Ignore("this test loads the sample's assets " + guid + " through the Editor's asset database");
            return null;
#endif
        }

        private static U.TextAsset Pattern(string letter)
        {
            return SampleAsset("tobrel-" + letter + ".patt.bytes");
        }

        private static U.TextAsset CameraFile()
        {
            return SampleAsset("camera_640x480.dat.bytes");
        }

        private static string SceneCamera(string truthFile)
        {
            return string.Format("Scene|tobrelscenesrc truth-file={0} data-dir={1}|640x480@30", truthFile, Context.DataDir);
        }

        private sealed class PlayCase
        {
            public TrackingMode Mode;
            public bool Mirrored;
            public PictureFit Fit;
            public int ViewWidth = PictureWidth, ViewHeight = PictureHeight;
            // Bounds of each anchored square's worst corner against the true corners
            // in the picture shown behind it, pixels: median and worst.
            public double MedianBound, WorstBound;

            public override string ToString()
            {
                return string.Format("{0}, {1}, {2} x {3} view{4}", Mode, Mirrored ? "mirrored" : "plain", ViewWidth,
                                     ViewHeight, ViewWidth * PictureHeight == ViewHeight * PictureWidth ? "" : " (" + Fit + ")");
            }
        }

        private static readonly PlayCase[] PlayCases =
        {
            new PlayCase { Mode = TrackingMode.Refined, Mirrored = true, MedianBound = 0.5, WorstBound = 1.5 },
            new PlayCase { Mode = TrackingMode.Refined, Mirrored = false, MedianBound = 0.5, WorstBound = 1.5 },
            new PlayCase { Mode = TrackingMode.Refined, Mirrored = false, Fit = PictureFit.Crop, ViewWidth = 1280,
                           ViewHeight = 600, MedianBound = 0.5, WorstBound = 1.5 },
            new PlayCase { Mode = TrackingMode.Refined, Mirrored = true, Fit = PictureFit.Letterbox, ViewWidth = 1280,
                           ViewHeight = 600, MedianBound = 0.5, WorstBound = 1.5 },
            new PlayCase { Mode = TrackingMode.Exact, Mirrored = true, MedianBound = 1.0, WorstBound = 3.0 },
            new PlayCase { Mode = TrackingMode.Exact, Mirrored = false, MedianBound = 1.0, WorstBound = 3.0 },
        };

        // What a user makes in the Editor with no code: a camera with the
        // tracking component and the camera file dragged in, and two anchors with
        // a pattern dragged in each and a marker-sized cube under it. The camera
        // draws into a texture of the case's view size.
        private sealed class UserScene
        {
            public MarkerTrackingCamera Tracking;
            public U.RenderTexture View;
            public MarkerAnchor[] Anchors;
            public int[] Found, Lost, FoundEvents;
            public U.TextAsset Unanchored;
        }

        private static UserScene MakeUserScene(PlayCase c)
        {
            var scene = new UserScene();
            var view = new U.GameObject("Main Camera");
            view.SetActive(false);
            // The camera anywhere in the world: anchors follow it.
            view.transform.localPosition = new U.Vector3(1f, 1.5f, -2f);
            view.transform.localRotation = new U.Quaternion(0f, 0.25881905f, 0f, 0.96592583f);  // 30 degrees about y
            scene.View = new U.RenderTexture(c.ViewWidth, c.ViewHeight, 24);
            view.AddComponent<U.Camera>().targetTexture = scene.View;
            scene.Tracking = view.AddComponent<MarkerTrackingCamera>();
            scene.Tracking.deviceName = "Scene";
            scene.Tracking.trackingMode = c.Mode;
            scene.Tracking.mirrored = c.Mirrored;
            scene.Tracking.fit = c.Fit;
            scene.Tracking.cameraFile = CameraFile();
            // Pattern c on the component itself: loaded first, id 0, and the anchors'
            // patterns after it.
            scene.Unanchored = Pattern("c");
            scene.Tracking.patterns = new[] { scene.Unanchored };
            scene.Anchors = new MarkerAnchor[AnchoredPatterns.Length];
            scene.Found = new int[AnchoredPatterns.Length];
            scene.Lost = new int[AnchoredPatterns.Length];
            scene.FoundEvents = new int[AnchoredPatterns.Length];
            for (int i = 0; i < AnchoredPatterns.Length; ++i)
            {
                var anchor = new U.GameObject("Anchor " + AnchoredPatterns[i]).AddComponent<MarkerAnchor>();
                anchor.pattern = Pattern(AnchoredPatterns[i]);
                anchor.patternWidth = PatternWidth;
                U.GameObject cube = U.GameObject.CreatePrimitive(U.PrimitiveType.Cube);
                cube.transform.SetParent(anchor.transform, false);
                cube.transform.localScale = U.Vector3.one * PatternWidth;
                cube.transform.localPosition = new U.Vector3(0f, PatternWidth / 2f, 0f);
                int k = i;
                anchor.Found += a => ++scene.Found[k];
                anchor.Lost += a => ++scene.Lost[k];
                anchor.onFound.AddListener(() => ++scene.FoundEvents[k]);
                scene.Anchors[i] = anchor;
            }
            view.SetActive(true);
            return scene;
        }

        [UnityTest]
        public IEnumerator ComponentsPutContentOnTheMarkersInBothTrackingModes()
        {
            // Every case plays; the failures are reported together.
            var failures = new List<string>();
            foreach (PlayCase c in PlayCases) yield return Collecting(PlayUserScene(c), failures);
            Check.True(failures.Count == 0, string.Join("; ", failures.ToArray()));
        }

        // Plays `steps` and the steps they nest, adding the message of a failed
        // check to `failures` instead of ending there. The steps that nested a
        // failed one end with it, their finally blocks (a scene's clean-up) run.
        private static IEnumerator Collecting(IEnumerator steps, List<string> failures)
        {
            var nested = new Stack<IEnumerator>();
            nested.Push(steps);
            while (nested.Count > 0)
            {
                bool more;
                try
                {
                    more = nested.Peek().MoveNext();
                }
                catch (AssertionException e)
                {
                    failures.Add(e.Message);
                    nested.Pop();
                    foreach (IEnumerator outer in nested)
                    {
                        var disposable = outer as IDisposable;
                        if (disposable != null) disposable.Dispose();
                    }
                    yield break;
                }
                if (!more)
                {
                    nested.Pop();
                    continue;
                }
                object step = nested.Peek().Current;
                if (step is IEnumerator) nested.Push((IEnumerator)step);
                else yield return step;
            }
        }

        private IEnumerator PlayUserScene(PlayCase c)
        {
            string truthFile = Path.Combine(Context.WorkDir, "truth-components.txt");
            Context.SetVirtualCameras(SceneCamera(truthFile));
            errors_.Clear();
            UserScene scene = MakeUserScene(c);
            var materials = new List<U.Material>();
            try
            {
                yield return null;  // Start: the tracker, the projection and the picture
                Check.True(errors_.Count == 0, c + ": the scene starts (" + string.Join("; ", errors_.ToArray()) + ")");
                MarkerTrackingCamera tracking = scene.Tracking;
                Check.Equal(c.Mode, tracking.Tracker.Mode, c + ": the tracking mode set in the Inspector");
                Check.Equal(0, tracking.PatternId(scene.Unanchored), c + ": the component's own pattern is id 0");
                Check.Equal(3, tracking.Tracker.Patterns.Count, c + ": its pattern and the anchors' two, each once");
                Check.True(tracking.Picture != null, c + ": a picture behind the scene");
                U.Material material = tracking.Picture.GetComponent<U.MeshRenderer>().sharedMaterial;
                Check.Equal("UnityTobrel/Camera Picture", material.shader.name, c + ": the picture's unlit shader");
                Check.True(ReferenceEquals(material.mainTexture, tracking.Texture), c + ": the picture shows the frame");
                Picture picture = new Picture(tracking);
                picture.CheckAspect(c);

                var worst = new List<double>();
                var seen = new HashSet<int>();
                yield return EachShownFrame(tracking, truthFile, seen,
                                            truth => CompareAnchors(c, scene, picture, truth, worst));
                Check.Equal(ComparedFrames, seen.Count, c + ": frames played");
                Console.WriteLine("    {0}: anchored square in the picture shown, each marker's worst corner against the truth: " +
                                  "median {1:F2}, p95 {2:F2}, worst {3:F2} px ({4} markers)",
                                  c, Median(worst), Quantile(worst, 0.95), worst.DefaultIfEmpty(double.NaN).Max(), worst.Count);
                Check.AtLeast(ComparedFrames, worst.Count, c + ": anchored markers compared with the truth");
                Check.AtMost(c.MedianBound, Median(worst), c + ": median of the worst corners");
                Check.AtMost(c.WorstBound, worst.Max(), c + ": worst corner");
                for (int i = 0; i < scene.Anchors.Length; ++i)
                {
                    Check.AtLeast(1, scene.Found[i], c + ": Found raised for anchor " + AnchoredPatterns[i]);
                    Check.Equal(scene.Found[i], scene.FoundEvents[i], c + ": the UnityEvent and the C# event agree");
                    Check.Equal(scene.Found[i] - (scene.Anchors[i].IsTracked ? 1 : 0), scene.Lost[i],
                                c + ": each Found is followed by a Lost but the last while tracked");
                }
                materials.Add(material);
                foreach (MarkerAnchor anchor in scene.Anchors)
                    materials.Add(anchor.GetComponentInChildren<U.MeshRenderer>(true).sharedMaterial);
            }
            finally
            {
                DestroySceneObjects();
                U.Object.DestroyImmediate(scene.View);
            }
            yield return null;
            Check.True(U.Object.FindObjectOfType<MarkerTrackingCamera>() == null, c + ": the Play's objects are gone");
            // The cubes keep the primitives' shared material; the picture's own is
            // gone with the component, and no instance was made of either.
            U.Material shared = DefaultMaterial();
            foreach (U.Material used in materials)
                Check.True(ReferenceEquals(used, shared) || !used, c + ": material " + used.name + " left behind");
            using (TobrelCamera again = TobrelCamera.Open()) Check.True(again.Devices.Count > 0, "a camera after the Play");
        }

        private static U.Material DefaultMaterial()
        {
            U.GameObject probe = U.GameObject.CreatePrimitive(U.PrimitiveType.Cube);
            U.Material shared = probe.GetComponent<U.MeshRenderer>().sharedMaterial;
            U.Object.DestroyImmediate(probe);
            return shared;
        }

        private static void CompareAnchors(PlayCase c, UserScene scene, Picture picture, List<TruthMarker> truth,
                                           List<double> worst)
        {
            for (int i = 0; i < scene.Anchors.Length; ++i)
            {
                MarkerAnchor anchor = scene.Anchors[i];
                U.GameObject cube = anchor.transform.GetChild(0).gameObject;
                Check.Equal(anchor.IsTracked, cube.activeSelf, c + ": the content is shown while its marker is seen");
                if (!anchor.IsTracked) continue;
                TruthMarker t = TruthNear(truth, i, anchor.Marker.Centre);
                if (t == null) continue;
                worst.Add(WorstCorner(picture.SquareCorners(anchor, scene.Tracking, PatternWidth), t));
                CheckAxes(c + ": marker anchor " + AnchoredPatterns[i], anchor.transform, anchor.axes, scene.Tracking, t);
            }
        }

        // The visible marker of `pattern` near `centre` (picture pixels) in the
        // truth, or null.
        private static TruthMarker TruthNear(List<TruthMarker> truth, int pattern, Vec2 centre)
        {
            return truth.FirstOrDefault(
                m => m.Visible && m.Pattern == pattern && Math.Abs(m.CentreX - centre.X) + Math.Abs(m.CentreY - centre.Y) < 20);
        }

        // The farthest of `shown` from the nearest true corner of `t`.
        private static double WorstCorner(double[][] shown, TruthMarker t)
        {
            double[][] trueCorners = Enumerable.Range(0, 4).Select(k => new[] { t.Corners[k, 0], t.Corners[k, 1] }).ToArray();
            return shown.Max(p => trueCorners.Min(q => Geometry.Distance(p, q)));
        }

        // An anchor's axes stand as ContentAxes says, against the marker's true
        // axes (the columns of the truth's transform, the renderer drawing the
        // pattern's top row along +y): NormalUp's +y and MarkerAxes' +z out of
        // the face, NormalUp's +z and MarkerAxes' +y towards the printed top
        // edge. Within 20 degrees, for the exact mode's poses: a half turn is
        // 180.
        private static void CheckAxes(string what, U.Transform anchor, ContentAxes axes, MarkerTrackingCamera tracking,
                                      TruthMarker t)
        {
            U.Quaternion toView = U.Quaternion.Inverse(tracking.transform.rotation) * anchor.rotation;
            var normal = new U.Vector3(0f, 1f, 0f);
            var top = new U.Vector3(0f, 0f, 1f);
            if (axes == ContentAxes.MarkerAxes)
            {
                normal = new U.Vector3(0f, 0f, 1f);
                top = new U.Vector3(0f, 1f, 0f);
            }
            // The truth's camera frame (x right, y down, z ahead) in the Unity camera's.
            Func<int, double[]> trueAxis = k => new[] { tracking.mirrored ? -t.Transform[0, k] : t.Transform[0, k],
                                                        -t.Transform[1, k], t.Transform[2, k] };
            Check.AtMost(20.0, AngleDegrees(toView * normal, trueAxis(2)), what + ": out of the face, degrees");
            Check.AtMost(20.0, AngleDegrees(toView * top, trueAxis(1)), what + ": towards the top edge, degrees");
        }

        private static double AngleDegrees(U.Vector3 a, double[] b)
        {
            double dot = a.x * b[0] + a.y * b[1] + a.z * b[2];
            double norms = Math.Sqrt((a.x * a.x + a.y * a.y + a.z * a.z) * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
            return Math.Acos(Math.Max(-1.0, Math.Min(1.0, dot / norms))) * 180.0 / Math.PI;
        }

        // A board of the sample's three patterns, 50 mm markers, in millimetres
        // as board files usually are: the scene camera shows it moving as one.
        private const float BoardMarkerWidth = 50f;  // board file units, millimetres
        private static readonly float[][] BoardPlaces = { new[] { 0f, 0f }, new[] { 65f, -40f }, new[] { 130f, 0f } };
        private static readonly string[] BoardPatterns = { "a", "b", "c" };

        // The board file, its patterns beside it, in a folder of its own; its path.
        private static string WriteBoardFile()
        {
            string folder = Path.Combine(Context.WorkDir, "board");
            Directory.CreateDirectory(folder);
            var text = new System.Text.StringBuilder("# three markers in a row, the middle one lower\n3\n");
            for (int i = 0; i < BoardPatterns.Length; ++i)
            {
                string name = "tobrel-" + BoardPatterns[i] + ".patt";
                File.Copy(Context.PatternFile(BoardPatterns[i][0]), Path.Combine(folder, name), true);
                text.AppendFormat(System.Globalization.CultureInfo.InvariantCulture,
                                  "\n{0}\n{1}\n0 0\n1 0 0 {2}\n0 1 0 {3}\n0 0 1 0\n", name, BoardMarkerWidth,
                                  BoardPlaces[i][0], BoardPlaces[i][1]);
            }
            string path = Path.Combine(folder, "row.dat");
            File.WriteAllText(path, text.ToString());
            return path;
        }

        private sealed class BoardCase
        {
            public TrackingMode Mode;
            public bool Mirrored;
            public ContentAxes Axes;
            public double MedianBound, WorstBound;  // as PlayCase's, for each marker of the board
            // A point 40 mm out of the board's face against the truth, a fraction of its
            // distance (the face's other side would be 80 mm, some 12 %, away).
            public double PointBound;

            public override string ToString()
            {
                return string.Format("board, {0}, {1}, {2}", Mode, Mirrored ? "mirrored" : "plain", Axes);
            }
        }

        private static readonly BoardCase[] BoardCases =
        {
            new BoardCase { Mode = TrackingMode.Refined, Mirrored = true, Axes = ContentAxes.NormalUp, MedianBound = 0.15, WorstBound = 0.6,
                            PointBound = 0.005 },
            new BoardCase { Mode = TrackingMode.Refined, Mirrored = false, Axes = ContentAxes.MarkerAxes, MedianBound = 0.15,
                            WorstBound = 0.6, PointBound = 0.005 },
            // The exact board pose is ARToolKit's, fitted to its corners: on these 50 mm
            // markers some 1.5 % of the distance off and several degrees.
            new BoardCase { Mode = TrackingMode.Exact, Mirrored = true, Axes = ContentAxes.MarkerAxes, MedianBound = 1.5,
                            WorstBound = 3.0, PointBound = 0.05 },
            new BoardCase { Mode = TrackingMode.Exact, Mirrored = false, Axes = ContentAxes.NormalUp, MedianBound = 1.5,
                            WorstBound = 3.0, PointBound = 0.05 },
        };

        // A user's board scene: the tracking camera, a board anchor with the
        // board file named and a cube under it, and a
        // marker anchor on one of the board's patterns (the board's id for it).
        [UnityTest]
        public IEnumerator ComponentsPutContentOnABoardAndOnOneOfItsMarkers()
        {
            var failures = new List<string>();
            foreach (BoardCase c in BoardCases) yield return Collecting(PlayBoardScene(c), failures);
            Check.True(failures.Count == 0, string.Join("; ", failures.ToArray()));
        }

        private IEnumerator PlayBoardScene(BoardCase c)
        {
            string boardFile = WriteBoardFile();
            string truthFile = Path.Combine(Context.WorkDir, "truth-board.txt");
            Context.SetVirtualCameras(string.Format("Scene|tobrelscenesrc truth-file={0} data-dir={1} board-file={2}|640x480@30",
                                                    truthFile, Context.DataDir, boardFile));
            errors_.Clear();
            var view = new U.GameObject("Main Camera");
            view.SetActive(false);
            view.transform.localPosition = new U.Vector3(-0.5f, 1f, 0.25f);
            view.transform.localRotation = new U.Quaternion(0.25881905f, 0f, 0f, 0.96592583f);  // 30 degrees about x
            var texture = new U.RenderTexture(PictureWidth, PictureHeight, 24);
            view.AddComponent<U.Camera>().targetTexture = texture;
            var tracking = view.AddComponent<MarkerTrackingCamera>();
            tracking.deviceName = "Scene";
            tracking.trackingMode = c.Mode;
            tracking.mirrored = c.Mirrored;
            tracking.cameraFile = CameraFile();

            var board = new U.GameObject("Board anchor").AddComponent<BoardAnchor>();
            board.boardFile = boardFile;
            board.axes = c.Axes;
            U.GameObject cube = U.GameObject.CreatePrimitive(U.PrimitiveType.Cube);
            cube.transform.SetParent(board.transform, false);
            int found = 0, lost = 0, foundEvents = 0, lostEvents = 0;
            board.Found += a => ++found;
            board.Lost += a => ++lost;
            board.onFound.AddListener(() => ++foundEvents);
            board.onLost.AddListener(() => ++lostEvents);
            var single = new U.GameObject("Anchor b").AddComponent<MarkerAnchor>();
            single.pattern = Pattern("b");
            single.patternWidth = BoardMarkerWidth * board.boardUnit;
            view.SetActive(true);
            try
            {
                yield return null;
                Check.True(errors_.Count == 0, c + ": the scene starts (" + string.Join("; ", errors_.ToArray()) + ")");
                Picture picture = new Picture(tracking);
                var boardWorst = new List<double>();
                int visible = 0;
                var singleWorst = new List<double>();
                var seen = new HashSet<int>();
                yield return EachShownFrame(tracking, truthFile, seen, truth =>
                {
                    Check.Equal(board.IsTracked, cube.activeSelf, c + ": the content is shown while its board is seen");
                    if (board.IsTracked) visible += CompareBoard(c, board, tracking, picture, truth, boardWorst);
                    if (!single.IsTracked) return;
                    TruthMarker t = TruthNear(truth, 1, single.Marker.Centre);
                    if (t == null) return;
                    singleWorst.Add(WorstCorner(picture.SquareCorners(single, tracking, single.patternWidth), t));
                    CheckAxes(c + ": marker anchor b", single.transform, single.axes, tracking, t);
                });
                Check.Equal(ComparedFrames, seen.Count, c + ": frames played");
                Console.WriteLine("    {0}: each board marker's worst corner against the truth: median {1:F2}, worst {2:F2} px " +
                                  "({3} markers); marker b anchored alone: median {4:F2} px ({5})",
                                  c, Median(boardWorst), boardWorst.DefaultIfEmpty(double.NaN).Max(), boardWorst.Count,
                                  Median(singleWorst), singleWorst.Count);
                Check.AtLeast(ComparedFrames, visible, c + ": board markers in view");
                Check.Equal(visible, boardWorst.Count, c + ": every marker in view where the board anchor puts it");
                Check.AtMost(c.MedianBound, Median(boardWorst), c + ": median of the board markers' worst corners");
                Check.AtMost(c.WorstBound, boardWorst.Max(), c + ": worst corner of a board marker");
                Check.AtLeast(ComparedFrames / 2, singleWorst.Count, c + ": the board's marker b anchored alone");
                Check.AtMost(c.MedianBound, Median(singleWorst), c + ": median of marker b's worst corners");
                Check.True(tracking.Tracker.Boards.Count == 1 && tracking.Tracker.Patterns.Count == 1,
                           c + ": one board, and its pattern b loaded once more for the marker anchor");
                Check.AtMost(2, tracking.Tracker.Patterns[0].Id, c + ": pattern b shares a slot of the board's three");

                // Disabled while tracked: lost, the content hidden.
                bool trackedAtEnd = board.IsTracked;
                board.enabled = false;
                Check.AtLeast(1, found, c + ": Found raised");
                Check.Equal(found, foundEvents, c + ": the UnityEvent and the C# event agree on Found");
                Check.Equal(found, lost, c + ": each Found is followed by a Lost");
                Check.Equal(lost, lostEvents, c + ": the UnityEvent and the C# event agree on Lost");
                Check.True(!trackedAtEnd || !cube.activeSelf, c + ": the content hidden once the anchor is off");
            }
            finally
            {
                DestroySceneObjects();
                U.Object.DestroyImmediate(texture);
            }
            yield return null;
        }

        // Each visible marker of the board where the anchor's frame puts it
        // (LocalPoint of its corners in the board file), against the truth; the
        // number of visible markers. And a point 40 mm out of the sheet's face
        // (its +z) above the first marker, whose frame is the board's, in the
        // Unity camera's frame against the truth's camera frame (x right, y down,
        // z ahead).
        private static int CompareBoard(BoardCase c, BoardAnchor board, MarkerTrackingCamera tracking, Picture picture,
                                        List<TruthMarker> truth, List<double> worst)
        {
            TruthMarker first = truth.First(m => m.Pattern == 0);
            var above = new[] { 0.0, 0.0, 40.0 };
            var expected = new double[3];
            for (int r = 0; r < 3; ++r)
            {
                expected[r] = first.Transform[r, 3];
                for (int k = 0; k < 3; ++k) expected[r] += first.Transform[r, k] * above[k];
            }
            U.Vector3 placed = tracking.transform.InverseTransformPoint(
                board.transform.TransformPoint(board.LocalPoint(new U.Vector3(0f, 0f, 40f))));
            double unit = board.boardUnit;
            var inUnity = new[] { (c.Mirrored ? -expected[0] : expected[0]) * unit, -expected[1] * unit, expected[2] * unit };
            Check.AtMost(c.PointBound * inUnity[2], Geometry.Distance(inUnity, new double[] { placed.x, placed.y, placed.z }),
                         c + ": a point out of the board's face, metres");
            float h = BoardMarkerWidth / 2;
            for (int i = 0; i < BoardPlaces.Length; ++i)
            {
                float x = BoardPlaces[i][0], y = BoardPlaces[i][1];
                double[][] shown = new[] { new[] { -h, -h }, new[] { h, -h }, new[] { h, h }, new[] { -h, h } }
                    .Select(v => picture.PixelOf(
                        board.transform.TransformPoint(board.LocalPoint(new U.Vector3(x + v[0], y + v[1], 0f))), tracking))
                    .ToArray();
                var centre = new Vec2((float)shown.Average(p => p[0]), (float)shown.Average(p => p[1]));
                TruthMarker t = TruthNear(truth, i, centre);
                if (t != null) worst.Add(WorstCorner(shown, t));
            }
            // The first marker's frame is the board's.
            CheckAxes(c + ": board anchor", board.transform, board.axes, tracking, first);
            return truth.Count(m => m.Visible);
        }

        // The picture as the Unity camera draws it: the background mesh's
        // triangles in normalised device coordinates, and the picture pixel
        // each shows, interpolated as the graphics card does.
        private sealed class Picture
        {
            private readonly U.Matrix4x4 projection_;
            private readonly double[][] ndc_;
            private readonly U.Vector2[] uv_;
            private readonly int[] triangles_;

            public Picture(MarkerTrackingCamera tracking)
            {
                projection_ = tracking.ViewCamera.projectionMatrix;
                U.Transform mesh = tracking.Picture.transform;
                U.Mesh shape = tracking.Picture.GetComponent<U.MeshFilter>().sharedMesh;
                ndc_ = shape.vertices.Select(v =>
                {
                    U.Vector3 local = mesh.localRotation * U.Vector3.Scale(mesh.localScale, v) + mesh.localPosition;
                    return Project(projection_, new double[] { local.x, local.y, local.z });
                }).ToArray();
                uv_ = shape.uv;
                triangles_ = shape.triangles;
            }

            // Unstretched: a picture pixel is as wide as it is high on the screen,
            // and the picture fills the view in one direction.
            public void CheckAspect(PlayCase c)
            {
                double left = ndc_.Min(p => p[0]), right = ndc_.Max(p => p[0]);
                double bottom = ndc_.Min(p => p[1]), top = ndc_.Max(p => p[1]);
                double widthPx = (right - left) / 2 * c.ViewWidth, heightPx = (top - bottom) / 2 * c.ViewHeight;
                Check.Near((double)PictureWidth / PictureHeight, widthPx / heightPx, 0.02, c + ": the picture keeps its aspect");
                bool fillsX = Math.Abs(right - left - 2) < 0.02, fillsY = Math.Abs(top - bottom - 2) < 0.02;
                bool inside = right - left <= 2.02 && top - bottom <= 2.02;
                if (c.Fit == PictureFit.Letterbox) Check.True(inside && (fillsX || fillsY), c + ": letterboxed, all of it shown");
                else Check.True((fillsX || fillsY) && !inside || (fillsX && fillsY), c + ": cropped, the view filled");
            }

            // The corners of the square the anchor's cube stands on, as picture
            // pixels of the picture shown where Unity draws them.
            public double[][] SquareCorners(MarkerAnchor anchor, MarkerTrackingCamera tracking, float width)
            {
                float h = width / 2;
                return new[] { new[] { -h, -h }, new[] { h, -h }, new[] { h, h }, new[] { -h, h } }
                    .Select(v => PixelOf(anchor.transform.TransformPoint(new U.Vector3(v[0], 0f, v[1])), tracking))
                    .ToArray();
            }

            // The picture pixel shown where Unity draws a point of the world.
            public double[] PixelOf(U.Vector3 world, MarkerTrackingCamera tracking)
            {
                U.Vector3 local = tracking.transform.InverseTransformPoint(world);
                return PixelAt(Project(projection_, new double[] { local.x, local.y, local.z }));
            }

            private double[] PixelAt(double[] p)
            {
                for (int t = 0; t < triangles_.Length; t += 3)
                {
                    int a = triangles_[t], b = triangles_[t + 1], c = triangles_[t + 2];
                    double[] w = Barycentric(p, ndc_[a], ndc_[b], ndc_[c]);
                    if (w == null) continue;
                    double u = w[0] * uv_[a].x + w[1] * uv_[b].x + w[2] * uv_[c].x;
                    double v = w[0] * uv_[a].y + w[1] * uv_[b].y + w[2] * uv_[c].y;
                    return new[] { u * PictureWidth - 0.5, v * PictureHeight - 0.5 };
                }
                Check.Fail("a marker corner outside the picture");
                return null;
            }

            // Weights of p in the triangle abc, or null outside it. Screen-space
            // interpolation: the picture lies in a plane facing the camera, so
            // perspective-correct interpolation gives the same.
            private static double[] Barycentric(double[] p, double[] a, double[] b, double[] c)
            {
                double d = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
                if (d == 0) return null;
                double wa = ((b[1] - c[1]) * (p[0] - c[0]) + (c[0] - b[0]) * (p[1] - c[1])) / d;
                double wb = ((c[1] - a[1]) * (p[0] - c[0]) + (a[0] - c[0]) * (p[1] - c[1])) / d;
                double wc = 1 - wa - wb;
                const double slack = -1e-9;
                return wa >= slack && wb >= slack && wc >= slack ? new[] { wa, wb, wc } : null;
            }
        }

        // Normalised device coordinates of a point of the camera's local frame
        // (x right, y up, z forward), as Unity projects it.
        private static double[] Project(U.Matrix4x4 m, double[] p)
        {
            var view = new[] { p[0], p[1], -p[2], 1.0 };
            var clip = new double[4];
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) clip[r] += m[r, k] * view[k];
            return new[] { clip[0] / clip[3], clip[1] / clip[3] };
        }

        // Plays frames until ComparedFrames camera frames (or Patience) have
        // passed `compare` with their truth, each once, adding their stamps to
        // `seen`. The coroutine resumes after the frame's Updates (the
        // detection) and before its LateUpdates (the anchors): what it sees of
        // the anchors comes from the frame before. A camera frame whose stamp is
        // the same on both sides of a frame is the one detected in it, and the
        // anchors show it after the next.
        private static IEnumerator EachShownFrame(MarkerTrackingCamera tracking, string truthFile, HashSet<int> seen,
                                                  Action<List<TruthMarker>> compare)
        {
            Dictionary<int, List<TruthMarker>> truth = null;
            int? previous = null, shown = null;
            var clock = Stopwatch.StartNew();
            while (seen.Count < ComparedFrames && clock.Elapsed < Patience)
            {
                if (shown != null && !seen.Contains(shown.Value))
                {
                    seen.Add(shown.Value);
                    if (truth == null || !truth.ContainsKey(shown.Value)) truth = TruthMarker.ReadFile(truthFile);
                    compare(truth[shown.Value]);
                }
                int? now = FrameStamp.Read(tracking.Capture);
                shown = now != null && now == previous ? now : null;
                previous = now;
                yield return null;
            }
        }

        private static double Median(List<double> values)
        {
            return Quantile(values, 0.5);
        }

        private static double Quantile(List<double> values, double q)
        {
            if (values.Count == 0) return double.NaN;
            var sorted = values.OrderBy(v => v).ToList();
            return sorted[Math.Min(sorted.Count - 1, (int)(q * sorted.Count))];
        }

        // The sample's script, compiled where the sample is imported (its own
        // assembly), else null.
        private static Type SampleScript()
        {
            return AppDomain.CurrentDomain.GetAssemblies().Select(a => a.GetType("SampleScene", false))
                .FirstOrDefault(t => t != null);
        }

        // The sample as a user imports it: its scene's one script with the
        // camera file and pattern that ship with it, nothing copied by hand.
        [UnityTest]
        public IEnumerator TheSampleTracksWithTheAssetsItShips()
        {
            string truthFile = Path.Combine(Context.WorkDir, "truth-sample.txt");
            Context.SetVirtualCameras(SceneCamera(truthFile));
            Type script = SampleScript();
            if (script == null) Assert.Ignore("the sample CameraAndMarkers is not imported: this test plays its script");
            var holder = new U.GameObject("UnityTobrel sample");
            holder.SetActive(false);
            U.Component sample = holder.AddComponent(script);
            script.GetField("deviceName").SetValue(sample, "Scene");
            script.GetField("cameraFile").SetValue(sample, CameraFile());
            script.GetField("pattern").SetValue(sample, Pattern("a"));
            holder.SetActive(true);
            var anchor = U.Object.FindObjectOfType<MarkerAnchor>();
            Check.True(anchor != null && U.Object.FindObjectOfType<MarkerTrackingCamera>() != null, "the sample makes its scene");
            int tracked = 0;
            var clock = Stopwatch.StartNew();
            while (tracked < 5 && clock.Elapsed < Patience)
            {
                yield return null;
                if (anchor.IsTracked) ++tracked;
            }
            Check.True(errors_.Count == 0, "the sample plays (" + string.Join("; ", errors_.ToArray()) + ")");
            Check.Equal(5, tracked, "frames with the sample's cube on a marker");
        }

        // A camera whose source ends: one clear warning, not one a frame.
        [UnityTest]
        public IEnumerator ACameraThatEndsIsReportedOnce()
        {
            Context.SetVirtualCameras("Three|videotestsrc num-buffers=3 pattern=white|640x480@30");
            var view = new U.GameObject("Main Camera");
            view.SetActive(false);
            view.AddComponent<U.Camera>();
            var tracking = view.AddComponent<MarkerTrackingCamera>();
            tracking.cameraFile = CameraFile();
            view.SetActive(true);
            // Only the player loop runs: nothing here reads the state, which the
            // component must look at itself.
            var clock = Stopwatch.StartNew();
            while (warnings_.Count == 0 && clock.Elapsed < Patience) yield return null;
            for (int frame = 0; frame < 10; ++frame) yield return null;
            Check.Equal(3L, tracking.Capture.FrameCount, "the source's frames");
            Check.Equal(1, warnings_.Count, "warnings: " + string.Join("; ", warnings_.ToArray()));
            Check.True(warnings_[0].Contains("Three") && warnings_[0].Contains("ended"),
                       "the warning names the camera and what happened: " + warnings_[0]);
            Check.Equal(StreamState.Ended, tracking.State, "the stream ended");
        }

        [Test]
        public static void AMissingPlugInIsReportedWithItsTypeAndFolder()
        {
            string message = PluginProblems.Describe(new DllNotFoundException("UnityTobrel"));
            Check.True(message.StartsWith("DllNotFoundException: UnityTobrel"), "the exception's type: " + message);
            string folder = Environment.OSVersion.Platform == PlatformID.Win32NT
                ? (IntPtr.Size == 8 ? "Runtime/Plugins/Windows/x86_64/" : "Runtime/Plugins/Windows/x86/")
                : "Runtime/Plugins/Linux/x86_64/";
            Check.True(message.Contains(folder), "the folder the plug-in was expected in: " + message);
            Check.Equal("No camera found", PluginProblems.Describe(new TobrelException("No camera found")),
                        "the library's own refusals as they are");
        }

        // A source of three frames and a script that fills a texture every
        // frame, as a user's Update does, from when the source has ended: the
        // count stops at 3, and the texture is uploaded once for the stream's
        // last frame, however many player frames fill it.
        private sealed class TextureFiller : U.MonoBehaviour
        {
            public TobrelCamera Camera;
            public U.Texture2D Texture;
            private void Update() { Camera.FillTexture(Texture); }
        }

        [UnityTest]
        public IEnumerator FrameTexturesAreUploadedOncePerNewFrame()
        {
            Context.SetVirtualCameras("Three|videotestsrc num-buffers=3 pattern=white|32x24@30");
            using (TobrelCamera camera = TobrelCamera.Open())
            {
                camera.Connect("Three");
                Check.Equal(-1L, camera.FrameCount, "frames before streaming");
                U.Texture2D texture = camera.NewFrameTexture();
                uint made = texture.updateCount;
                var filler = new U.GameObject("Filler").AddComponent<TextureFiller>();
                filler.Camera = camera;
                filler.Texture = texture;
                for (int stream = 1; stream <= 2; ++stream)
                {
                    filler.enabled = false;
                    camera.StartStreaming(true);
                    var clock = Stopwatch.StartNew();
                    while (camera.FrameCount < 3 && clock.Elapsed < Patience) yield return null;
                    Check.Equal(3L, camera.FrameCount, "frames of the ended source");
                    filler.enabled = true;
                    for (int frame = 0; frame < 5; ++frame) yield return null;
                    Check.Equal((uint)stream, texture.updateCount - made, "uploads after stream " + stream);
                }
                U.Object.DestroyImmediate(filler.gameObject);
                camera.StopStreaming();
                Check.Equal(-1L, camera.FrameCount, "frames after the stop");
                U.Object.DestroyImmediate(texture);
            }
        }

        // What Unity does at the start of every Play, "Reload Domain" off or on:
        // the package's methods marked to run before the scene loads.
        private static void StartAPlay()
        {
            const BindingFlags any = BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic;
            foreach (MethodInfo method in typeof(MarkerTrackingCamera).Assembly.GetTypes().SelectMany(t => t.GetMethods(any)))
                foreach (U.RuntimeInitializeOnLoadMethodAttribute mark in
                         method.GetCustomAttributes(typeof(U.RuntimeInitializeOnLoadMethodAttribute), false))
                    if (mark.LoadType == U.RuntimeInitializeLoadType.SubsystemRegistration) method.Invoke(null, null);
        }

        // With "Reload Domain" off a Play whose script never disposed its camera
        // leaves it in the static state the next Play starts with.
        [UnityTest]
        public IEnumerator APlayThatNeverDisposedDoesNotBlockTheNextPlay()
        {
            Context.SetVirtualCameras(TrackingTests.Solid);
            TobrelCamera abandoned = TobrelCamera.Open();
            abandoned.Connect("Solid");
            abandoned.StartStreaming(true);  // and the script that opened it never disposes it
            Check.Throws<InvalidOperationException>(() => TobrelCamera.Open(),
                                                    "without the Play-start reset the old camera blocks Open");

            StartAPlay();
            var view = new U.GameObject("Main Camera");
            view.SetActive(false);
            view.AddComponent<U.Camera>();
            var tracking = view.AddComponent<MarkerTrackingCamera>();
            tracking.deviceName = "Solid";
            tracking.cameraFile = CameraFile();
            view.SetActive(true);
            var clock = Stopwatch.StartNew();
            while (tracking.State != StreamState.Delivering && clock.Elapsed < Patience) yield return null;
            Check.True(errors_.Count == 0, "the new Play's camera opens (" + string.Join("; ", errors_.ToArray()) + ")");
            Check.Equal(StreamState.Delivering, tracking.State, "the new Play streams");
            Check.Throws<ObjectDisposedException>(() => abandoned.StartStreaming(true), "the abandoned camera refuses use");
            abandoned.Dispose();  // harmless, and leaves the new camera streaming
            long frames = tracking.Capture.FrameCount;
            clock = Stopwatch.StartNew();
            while (tracking.Capture.FrameCount == frames && clock.Elapsed < Patience) yield return null;
            Check.True(tracking.Capture.FrameCount > frames, "still streaming");
        }
    }
}
