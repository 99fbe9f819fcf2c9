// Pose smoothing on made-up tracks: jitter goes down, motion is followed,
// q and -q are one rotation, copies of one pattern keep their own filters.
using System;
using System.Collections.Generic;
using System.Linq;
using NUnit.Framework;

namespace Tobrel.Tests
{
    [TestFixture]
    public class SmoothingTests : PackageFixture
    {
        private const double FrameTime = 1.0 / 30.0;

        private static MarkerPose Marker(double cx, double cy, Vec3 position, Quat rotation)
        {
            const float half = 30f;
            float x = (float)cx, y = (float)cy;
            var corners = new MarkerCorners(new Vec2(x - half, y - half), new Vec2(x + half, y - half),
                                            new Vec2(x + half, y + half), new Vec2(x - half, y + half));
            return new MarkerPose(0, 0.9, new Vec3(), rotation, new Vec2(x, y), corners).WithPose(position, rotation);
        }

        private static Quat AxisAngle(double ax, double ay, double az, double degrees)
        {
            double n = Math.Sqrt(ax * ax + ay * ay + az * az);
            double h = degrees * Math.PI / 360.0, s = Math.Sin(h) / n;
            return new Quat((float)(ax * s), (float)(ay * s), (float)(az * s), (float)Math.Cos(h));
        }

        private static double Angle(Quat a, Quat b)
        {
            return Geometry.AngleDegrees(new double[] { a.X, a.Y, a.Z, a.W }, b);
        }

        private static Quat Times(Quat a, Quat b)
        {
            return new Quat(a.W * b.X + a.X * b.W + a.Y * b.Z - a.Z * b.Y,
                            a.W * b.Y - a.X * b.Z + a.Y * b.W + a.Z * b.X,
                            a.W * b.Z + a.X * b.Y - a.Y * b.X + a.Z * b.W,
                            a.W * b.W - a.X * b.X - a.Y * b.Y - a.Z * b.Z);
        }

        private const double WidthInMillimetres = 80.0;

        private static MarkerPose Smooth(PoseSmoothing smoothing, MarkerPose raw, double time,
                                         double width = WidthInMillimetres)
        {
            var markers = new[] { raw };
            smoothing.Apply(0, markers, time, width);
            return markers[0];
        }

        // The same marker in two units: the filter must not care which.
        private sealed class Unit
        {
            public string Name;
            public double PerMillimetre;  // this unit's value of one millimetre

            public Vec3 Of(double x, double y, double z)
            {
                return new Vec3((float)(x * PerMillimetre), (float)(y * PerMillimetre), (float)(z * PerMillimetre));
            }

            public double Width { get { return WidthInMillimetres * PerMillimetre; } }
        }

        private static readonly Unit[] Units =
        {
            new Unit { Name = "millimetres", PerMillimetre = 1.0 },
            new Unit { Name = "metres", PerMillimetre = 0.001 },
        };

        [Test]
        public static void JitterOfAStillMarkerShrinksInAnyUnit()
        {
            foreach (Unit unit in Units) JitterShrinks(unit);
        }

        private static void JitterShrinks(Unit unit)
        {
            var random = new Random(7);
            Func<double> noise = () =>
            {
                double u = 1.0 - random.NextDouble(), v = random.NextDouble();
                return Math.Sqrt(-2 * Math.Log(u)) * Math.Cos(2 * Math.PI * v);  // unit Gaussian
            };
            Vec3 truth = unit.Of(100, 50, 500);
            Quat truthRotation = AxisAngle(1, 2, 3, 40);
            var smoothing = new PoseSmoothing();
            double rawSpread = 0, smoothSpread = 0, rawTurn = 0, smoothTurn = 0;
            int counted = 0;
            for (int frame = 0; frame < 150; ++frame)
            {
                // 2 mm of noise across, 4 mm in depth.
                Vec3 position = unit.Of(100 + 2 * noise(), 50 + 2 * noise(), 500 + 4 * noise());
                Quat rotation = Times(AxisAngle(noise(), noise(), noise(), 1.0), truthRotation);
                MarkerPose raw = Marker(320, 240, position, rotation);
                MarkerPose smooth = Smooth(smoothing, raw, frame * FrameTime, unit.Width);
                if (frame < 30) continue;  // the filter settles in the first second
                ++counted;
                rawSpread += Math.Pow(position.Z - truth.Z, 2) + Math.Pow(position.X - truth.X, 2);
                smoothSpread += Math.Pow(smooth.Position.Z - truth.Z, 2) + Math.Pow(smooth.Position.X - truth.X, 2);
                rawTurn += Math.Pow(Angle(truthRotation, rotation), 2);
                smoothTurn += Math.Pow(Angle(truthRotation, smooth.Rotation), 2);
                Check.True(raw.Centre.X == smooth.Centre.X && raw.Confidence == smooth.Confidence,
                           "centre and confidence stay the library's");
            }
            double positionRatio = Math.Sqrt(smoothSpread / rawSpread), rotationRatio = Math.Sqrt(smoothTurn / rawTurn);
            Console.WriteLine("    {0}: jitter smoothed over raw: position {1:F2}, rotation {2:F2}", unit.Name,
                              positionRatio, rotationRatio);
            Check.AtMost(0.5, positionRatio, unit.Name + ": position jitter, smoothed over raw");
            Check.AtMost(0.5, rotationRatio, unit.Name + ": rotation jitter, smoothed over raw");
        }

        // A marker carried across at 0.5 m/s (a hand moving it): once the filter
        // has caught the speed, the smoothed position trails the true one by
        // at most 20 ms of travel, in metres as in millimetres.
        [Test]
        public static void AMarkerMovingAtHalfAMetreASecondLagsAtMost20MsInAnyUnit()
        {
            const double speed = 500.0;  // mm/s
            foreach (Unit unit in Units)
            {
                var smoothing = new PoseSmoothing();
                double lag = 0;
                for (int frame = 0; frame <= 45; ++frame)
                {
                    double t = frame * FrameTime;
                    Vec3 position = unit.Of(-300 + speed * t, 0, 500);
                    MarkerPose smooth = Smooth(smoothing, Marker(320, 240, position, Quat.Identity), t, unit.Width);
                    lag = (position.X - smooth.Position.X) / (speed * unit.PerMillimetre);
                }
                Console.WriteLine("    {0}: lag at 0.5 m/s {1:F1} ms", unit.Name, 1000 * lag);
                Check.AtMost(0.020, lag, unit.Name + ": lag at 0.5 m/s, seconds");
                Check.AtLeast(0.0, lag, unit.Name + ": the smoothed position trails, never leads");
            }
        }

        [Test]
        public static void AMarkerWidthThatIsNotPositiveIsRefused()
        {
            var smoothing = new PoseSmoothing();
            var markers = new[] { Marker(320, 240, new Vec3(0f, 0f, 0.5f), Quat.Identity) };
            foreach (double width in new[] { 0.0, -0.08, double.NaN, double.PositiveInfinity })
                Check.Throws<ArgumentOutOfRangeException>(() => smoothing.Apply(0, markers, 0.0, width),
                                                          "marker width " + width);
        }

        [Test]
        public static void AMarkerThatMovesIsFollowedClosely()
        {
            var smoothing = new PoseSmoothing();
            var start = new Vec3(0f, 0f, 500f);
            var end = new Vec3(100f, 0f, 500f);
            for (int frame = 0; frame < 30; ++frame) Smooth(smoothing, Marker(320, 240, start, Quat.Identity), frame * FrameTime);
            MarkerPose smooth = new MarkerPose();
            for (int frame = 30; frame < 40; ++frame)
                smooth = Smooth(smoothing, Marker(330, 240, end, AxisAngle(0, 1, 0, 30)), frame * FrameTime);
            Check.AtMost(5.0, Math.Abs(smooth.Position.X - end.X), "position error a third of a second after a 100 mm jump");
            Check.AtMost(3.0, Angle(AxisAngle(0, 1, 0, 30), smooth.Rotation), "rotation error after a 30 degree turn");
        }

        [Test]
        public static void OppositeQuaternionsAreOneRotation()
        {
            var smoothing = new PoseSmoothing();
            Quat q = AxisAngle(0, 0, 1, 170);
            var negated = new Quat(-q.X, -q.Y, -q.Z, -q.W);
            Quat previous = q;
            for (int frame = 0; frame < 60; ++frame)
            {
                MarkerPose smooth = Smooth(smoothing, Marker(320, 240, new Vec3(0f, 0f, 400f), frame % 2 == 0 ? q : negated),
                                           frame * FrameTime);
                Check.AtMost(0.01, Angle(q, smooth.Rotation), "frame " + frame + " stays on the one rotation");
                double dot = previous.X * smooth.Rotation.X + previous.Y * smooth.Rotation.Y +
                             previous.Z * smooth.Rotation.Z + previous.W * smooth.Rotation.W;
                Check.True(dot > 0.99, "frame " + frame + " keeps the sign of the one before");
                previous = smooth.Rotation;
            }
        }

        [Test]
        public static void CopiesOfOnePatternKeepTheirOwnFilters()
        {
            var smoothing = new PoseSmoothing();
            var near = new Vec3(-50f, 0f, 300f);
            var far = new Vec3(80f, 20f, 900f);
            for (int frame = 0; frame < 40; ++frame)
            {
                MarkerPose a = Marker(100, 100, near, Quat.Identity);
                MarkerPose b = Marker(500, 300, far, AxisAngle(1, 0, 0, 60));
                // The detector's order may change from frame to frame.
                var markers = frame % 3 == 0 ? new[] { b, a } : new[] { a, b };
                smoothing.Apply(0, markers, frame * FrameTime, WidthInMillimetres);
                MarkerPose outA = markers.Single(m => m.Centre.X < 300), outB = markers.Single(m => m.Centre.X > 300);
                Check.AtMost(0.01, Math.Abs(outA.Position.Z - near.Z), "frame " + frame + ": the near copy stays near");
                Check.AtMost(0.01, Math.Abs(outB.Position.Z - far.Z), "frame " + frame + ": the far copy stays far");
            }
        }

        [Test]
        public static void AMarkerSeenAgainAfterAWhileStartsAfresh()
        {
            var smoothing = new PoseSmoothing();
            for (int frame = 0; frame < 10; ++frame)
                Smooth(smoothing, Marker(320, 240, new Vec3(0f, 0f, 500f), Quat.Identity), frame * FrameTime);
            var elsewhere = new Vec3(200f, 0f, 800f);
            MarkerPose back = Smooth(smoothing, Marker(320, 240, elsewhere, Quat.Identity),
                                     10 * FrameTime + smoothing.ForgetAfter + 0.1);
            Check.Equal(elsewhere.Z, back.Position.Z, "first pose after the gap is the raw one");
        }
    }
}
