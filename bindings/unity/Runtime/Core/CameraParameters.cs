// Reads an ARToolKit camera parameter file, so that a host can match its
// virtual camera to the real one. Compiles without UnityEngine.
using System;
using System.IO;

namespace Tobrel
{
    /// <summary>The first record of an ARToolKit camera parameter file: the calibration image
    /// size, the 3 x 4 projection matrix and the distortion values (centre x, centre y,
    /// factor, scale). Records are 136 bytes, every field big-endian.</summary>
    public sealed class CameraParameters
    {
        public const int RecordSize = 136;

        public FrameSize CalibrationSize { get; private set; }
        /// <summary>Row by row: [row, column].</summary>
        public double[,] Projection { get; private set; }
        public double[] Distortion { get; private set; }

        public static CameraParameters Load(string path)
        {
            if (!File.Exists(path)) throw new FileNotFoundException("Camera parameter file not found: " + path, path);
            return FromBytes(File.ReadAllBytes(path), "'" + path + "'");
        }

        /// <summary>The first record of a camera parameter file's contents (a TextAsset's bytes,
        /// say); `name` names them in messages.</summary>
        public static CameraParameters FromBytes(byte[] bytes, string name)
        {
            if (bytes == null) throw new ArgumentNullException("bytes");
            if (bytes.Length < RecordSize)
                throw new TobrelException(string.Format(
                    "Camera parameter file {0} holds {1} bytes, less than one {2}-byte record", name,
                    bytes.Length, RecordSize));
            var result = new CameraParameters
            {
                CalibrationSize = new FrameSize(BigEndianInt(bytes, 0), BigEndianInt(bytes, 4)),
                Projection = new double[3, 4],
                Distortion = new double[4],
            };
            for (int i = 0; i < 12; ++i) result.Projection[i / 4, i % 4] = BigEndianDouble(bytes, 8 + 8 * i);
            for (int i = 0; i < 4; ++i) result.Distortion[i] = BigEndianDouble(bytes, 104 + 8 * i);
            return result;
        }

        /// <summary>Vertical field of view of the real camera, degrees, from the focal length in
        /// rows (the matrix's [1, 1]) and the calibration height. A Unity camera with this field
        /// of view shows MarkerPose.Position and Rotation where the picture shows the markers,
        /// up to the offset of the principal point from the picture's centre (HostProjection
        /// takes that in too).</summary>
        public double VerticalFieldOfView
        {
            get { return FieldOfView(1.0); }
        }

        /// <summary>The vertical field of view, degrees, under which the library's own
        /// MarkerPose.HostPosition (x and y scaled by 1.5) lands on the marker's centre.</summary>
        public double HostVerticalFieldOfView
        {
            get { return FieldOfView(HostAxes.HostPositionScale); }
        }

        /// <summary>A host camera's projection matrix, row-major 4 x 4 in Unity's (OpenGL's)
        /// convention, under which MarkerPose.Position and Rotation (or, with `mirrored` false,
        /// their HostAxes.Unmirrored* forms) land exactly where the picture of the working size
        /// shows the markers, the picture filling the view: the focal lengths and principal point
        /// of the file, scaled to the working size as the tracker scales them (by the width
        /// ratio). `near` and `far` are the clip distances, in the unit of the pattern width.
        /// Pixel coordinates count from the centre of the first pixel, which the picture shows
        /// half a pixel in from its edge.</summary>
        public float[] HostProjection(FrameSize workingSize, float near, float far, bool mirrored)
        {
            if (workingSize.Width < 1 || workingSize.Height < 1)
                throw new ArgumentOutOfRangeException("workingSize", workingSize.ToString(), "a size is positive");
            if (!(near > 0f) || !(far > near) || float.IsInfinity(far))
                throw new ArgumentOutOfRangeException("far", far, "clip distances are 0 < near < far");
            double scale = (double)workingSize.Width / CalibrationSize.Width;
            double w = workingSize.Width, h = workingSize.Height;
            double fx = Projection[0, 0] * scale, skew = Projection[0, 1] * scale, fy = Projection[1, 1] * scale;
            double cx = Projection[0, 2] * scale + 0.5, cy = Projection[1, 2] * scale + 0.5;
            // Mirrored, a point (x, y, z) of the host camera is the tracker's (-x, -y, z) and the
            // picture is shown left to right; plain, it is (x, -y, z).
            double sign = mirrored ? 1.0 : -1.0;
            var m = new float[16];
            m[0] = (float)(2.0 * fx / w);
            m[1] = (float)(sign * 2.0 * skew / w);
            m[2] = (float)(sign * (2.0 * cx / w - 1.0));
            m[5] = (float)(2.0 * fy / h);
            m[6] = (float)(2.0 * cy / h - 1.0);
            m[10] = -(far + near) / (far - near);
            m[11] = -2f * far * near / (far - near);
            m[14] = -1f;
            return m;
        }

        /// <summary>Where the camera's lens shows the point that an ideal (undistorted) pinhole
        /// camera of the file's matrix shows at (idealX, idealY): pixels of the picture of the
        /// working size, counted from the centre of the first pixel, with the distortion scaled
        /// to that size as the tracker scales it (by the width ratio). The refined tracking
        /// mode's poses are ideal; the picture is observed.</summary>
        public void IdealToObserved(FrameSize workingSize, double idealX, double idealY, out double observedX,
                                    out double observedY)
        {
            if (workingSize.Width < 1 || workingSize.Height < 1)
                throw new ArgumentOutOfRangeException("workingSize", workingSize.ToString(), "a size is positive");
            double scale = (double)workingSize.Width / CalibrationSize.Width;
            double cx = Distortion[0] * scale, cy = Distortion[1] * scale;
            double factor = Distortion[2] / (scale * scale), s = Distortion[3];
            observedX = idealX;
            observedY = idealY;
            if (s == 0.0) return;
            double x = (idealX - cx) * s, y = (idealY - cy) * s;
            double d = 1.0 - factor / 1e8 * (x * x + y * y);
            observedX = x * d + cx;
            observedY = y * d + cy;
        }

        private double FieldOfView(double positionScale)
        {
            return 2.0 * Math.Atan(positionScale * 0.5 * CalibrationSize.Height / Projection[1, 1]) * 180.0 / Math.PI;
        }

        private static int BigEndianInt(byte[] b, int at)
        {
            return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
        }

        private static double BigEndianDouble(byte[] b, int at)
        {
            long bits = 0;
            for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[at + i];
            return BitConverter.Int64BitsToDouble(bits);
        }
    }
}
