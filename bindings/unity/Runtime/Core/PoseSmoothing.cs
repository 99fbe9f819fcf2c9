// Optional smoothing of marker poses: a one-euro filter (Casiez, Roussel and
// Vogel, CHI 2012) of the position and of the rotation of each tracked
// marker. It follows slow motion smoothly and fast motion with little lag,
// which is what marker jitter needs. Compiles without UnityEngine.
using System;
using System.Collections.Generic;

namespace Tobrel
{
    /// <summary>
    /// Smooths the poses of each marker over time. A marker is followed from one call to the
    /// next by its pattern and its image centre, so that several printed copies of one
    /// pattern keep separate filters. Only position and rotation change; confidence, centre
    /// and corners stay the library's. Speeds are measured in marker widths per second, so
    /// the settings give the same filter whatever unit the poses come in (metres for Unity);
    /// the defaults suit 30 to 60 frames per second.
    /// </summary>
    public sealed class PoseSmoothing
    {
        private const double OneHertz = 1.0 / (2.0 * Math.PI);  // the time constant of a 1 Hz cut-off

        /// <summary>Time constant of the position filter at rest, seconds: longer is steadier.</summary>
        public double TimeConstant = OneHertz;
        /// <summary>How much quicker the position filter gets with speed: its cut-off frequency
        /// rises by this many Hz per marker width per second. Higher lags less.</summary>
        public double SpeedGain = 1.6;
        /// <summary>Time constant of the rotation filter at rest, seconds.</summary>
        public double RotationTimeConstant = OneHertz;
        /// <summary>How much quicker the rotation filter gets with angular speed: Hz per radian
        /// per second.</summary>
        public double RotationSpeedGain = 0.5;
        /// <summary>Time constant of the speed estimates, seconds.</summary>
        public double SpeedTimeConstant = OneHertz;
        /// <summary>A marker not seen for this long starts afresh, seconds.</summary>
        public double ForgetAfter = 0.5;
        /// <summary>A marker belongs to the track whose last centre lies within this fraction of
        /// its side length (in image pixels).</summary>
        public double MatchRadius = 0.5;

        private readonly Dictionary<int, List<Track>> tracks_ = new Dictionary<int, List<Track>>();

        /// <summary>Forgets every marker.</summary>
        public void Reset()
        {
            tracks_.Clear();
        }

        /// <summary>Replaces the poses of `markers` (all of pattern `patternId`, `markerWidth`
        /// wide in the unit of their positions, seen at `time` seconds) by their smoothed
        /// poses.</summary>
        public void Apply(int patternId, MarkerPose[] markers, double time, double markerWidth)
        {
            if (markers == null) throw new ArgumentNullException("markers");
            if (!(markerWidth > 0.0) || double.IsInfinity(markerWidth))
                throw new ArgumentOutOfRangeException("markerWidth", markerWidth, "a marker width is positive");
            List<Track> tracks;
            if (!tracks_.TryGetValue(patternId, out tracks))
            {
                tracks = new List<Track>();
                tracks_[patternId] = tracks;
            }
            tracks.RemoveAll(t => time - t.LastTime > ForgetAfter || time < t.LastTime);
            var taken = new bool[tracks.Count];
            for (int k = 0; k < markers.Length; ++k)
            {
                int index = NearestTrack(tracks, taken, markers[k]);
                if (index < 0)
                {
                    tracks.Add(new Track(markers[k], time));
                    continue;
                }
                taken[index] = true;
                markers[k] = tracks[index].Update(markers[k], time, markerWidth, this);
            }
        }

        private int NearestTrack(List<Track> tracks, bool[] taken, MarkerPose marker)
        {
            double side = Distance(marker.Corners.C0, marker.Corners.C1);
            double radius = Math.Max(4.0, MatchRadius * side);
            int best = -1;
            double bestDistance = radius;
            for (int i = 0; i < taken.Length; ++i)
            {
                if (taken[i]) continue;
                double d = Distance(tracks[i].Centre, marker.Centre);
                if (d <= bestDistance)
                {
                    best = i;
                    bestDistance = d;
                }
            }
            return best;
        }

        private static double Distance(Vec2 a, Vec2 b)
        {
            double dx = a.X - b.X, dy = a.Y - b.Y;
            return Math.Sqrt(dx * dx + dy * dy);
        }

        // Smoothing factor of a first-order low-pass filter of time constant
        // `tau` seconds at rest whose cut-off rises by `gain` Hz per unit of
        // `speed`, for a step of `dt` seconds.
        private static double Alpha(double tau, double gain, double speed, double dt)
        {
            double cutoff = 1.0 / (2.0 * Math.PI * Math.Max(tau, 1e-9)) + gain * speed;
            return 1.0 / (1.0 + 1.0 / (2.0 * Math.PI * cutoff * dt));
        }

        private sealed class Track
        {
            public Vec2 Centre;
            public double LastTime;
            private MarkerPose output_;
            private double[] position_ = new double[3];
            private double[] velocity_ = new double[3];
            private Quaternion rotation_;
            private Quaternion lastRaw_;
            private double angularSpeed_;

            public Track(MarkerPose first, double time)
            {
                Centre = first.Centre;
                LastTime = time;
                output_ = first;
                position_[0] = first.Position.X;
                position_[1] = first.Position.Y;
                position_[2] = first.Position.Z;
                rotation_ = Quaternion.From(first.Rotation).Normalised();
                lastRaw_ = rotation_;
            }

            public MarkerPose Update(MarkerPose raw, double time, double markerWidth, PoseSmoothing settings)
            {
                double dt = time - LastTime;
                Centre = raw.Centre;
                if (dt <= 0.0) return raw.WithPose(output_.Position, output_.Rotation);
                LastTime = time;

                // Position: one filter for the vector, its cut-off from the speed.
                var rawPosition = new[] { (double)raw.Position.X, raw.Position.Y, raw.Position.Z };
                double speedSquared = 0.0;
                double aDerivative = Alpha(settings.SpeedTimeConstant, 0.0, 0.0, dt);
                for (int i = 0; i < 3; ++i)
                {
                    double v = (rawPosition[i] - position_[i]) / dt;
                    velocity_[i] += aDerivative * (v - velocity_[i]);
                    speedSquared += velocity_[i] * velocity_[i];
                }
                double aPosition = Alpha(settings.TimeConstant, settings.SpeedGain,
                                         Math.Sqrt(speedSquared) / markerWidth, dt);
                for (int i = 0; i < 3; ++i) position_[i] += aPosition * (rawPosition[i] - position_[i]);

                // Rotation: q and -q are one rotation; take the sign nearer the
                // filtered one, so that the filter never turns the long way round.
                Quaternion q = Quaternion.From(raw.Rotation).Normalised();
                if (Quaternion.Dot(q, rotation_) < 0.0) q = q.Negated();
                double omega = Quaternion.Angle(lastRaw_, q) / dt;
                lastRaw_ = q;
                angularSpeed_ += aDerivative * (omega - angularSpeed_);
                double aRotation = Alpha(settings.RotationTimeConstant, settings.RotationSpeedGain, angularSpeed_, dt);
                rotation_ = Quaternion.Slerp(rotation_, q, aRotation);

                output_ = raw.WithPose(new Vec3((float)position_[0], (float)position_[1], (float)position_[2]),
                                       rotation_.ToQuat());
                return output_;
            }
        }

        // Double-precision quaternion arithmetic for the filter.
        private struct Quaternion
        {
            public double X, Y, Z, W;

            public static Quaternion From(Quat q)
            {
                return new Quaternion { X = q.X, Y = q.Y, Z = q.Z, W = q.W };
            }

            public Quat ToQuat()
            {
                return new Quat((float)X, (float)Y, (float)Z, (float)W);
            }

            public Quaternion Normalised()
            {
                double n = Math.Sqrt(Dot(this, this));
                if (!(n > 0.0) || double.IsInfinity(n)) return new Quaternion { W = 1.0 };
                return new Quaternion { X = X / n, Y = Y / n, Z = Z / n, W = W / n };
            }

            public Quaternion Negated()
            {
                return new Quaternion { X = -X, Y = -Y, Z = -Z, W = -W };
            }

            public static double Dot(Quaternion a, Quaternion b)
            {
                return a.X * b.X + a.Y * b.Y + a.Z * b.Z + a.W * b.W;
            }

            // Rotation angle between two unit quaternions, radians.
            public static double Angle(Quaternion a, Quaternion b)
            {
                double d = Math.Min(1.0, Math.Abs(Dot(a, b)));
                return 2.0 * Math.Acos(d);
            }

            // Spherical interpolation from a (t = 0) to b (t = 1); b is taken
            // with the sign nearer a.
            public static Quaternion Slerp(Quaternion a, Quaternion b, double t)
            {
                double d = Dot(a, b);
                if (d < 0.0)
                {
                    b = b.Negated();
                    d = -d;
                }
                double wa, wb;
                if (d > 0.9995)
                {
                    wa = 1.0 - t;
                    wb = t;
                }
                else
                {
                    double theta = Math.Acos(d);
                    double s = Math.Sin(theta);
                    wa = Math.Sin((1.0 - t) * theta) / s;
                    wb = Math.Sin(t * theta) / s;
                }
                return new Quaternion
                {
                    X = wa * a.X + wb * b.X,
                    Y = wa * a.Y + wb * b.Y,
                    Z = wa * a.Z + wb * b.Z,
                    W = wa * a.W + wb * b.W,
                }.Normalised();
            }
        }
    }
}
