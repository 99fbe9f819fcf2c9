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

        /// <summary>The library scales a marker's x and y position by this (its z not), so a
        /// host camera sees the markers where the picture shows them when its field of view is
        /// widened by it (HostVerticalFieldOfView).</summary>
        public const double HostPositionScale = 1.5;

        public FrameSize CalibrationSize { get; private set; }
        /// <summary>Row by row: [row, column].</summary>
        public double[,] Projection { get; private set; }
        public double[] Distortion { get; private set; }

        public static CameraParameters Load(string path)
        {
            if (!File.Exists(path)) throw new FileNotFoundException("Camera parameter file not found: " + path, path);
            byte[] bytes = File.ReadAllBytes(path);
            if (bytes.Length < RecordSize)
                throw new TobrelException(string.Format(
                    "Camera parameter file '{0}' holds {1} bytes, less than one {2}-byte record", path,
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
        /// rows (the matrix's [1, 1]) and the calibration height.</summary>
        public double VerticalFieldOfView
        {
            get { return 2.0 * Math.Atan(0.5 * CalibrationSize.Height / Projection[1, 1]) * 180.0 / Math.PI; }
        }

        /// <summary>The vertical field of view, degrees, of a host camera at the origin looking
        /// along +z, in which the library's positions appear where the picture shows the
        /// markers.</summary>
        public double HostVerticalFieldOfView
        {
            get
            {
                return 2.0 * Math.Atan(HostPositionScale * 0.5 * CalibrationSize.Height / Projection[1, 1]) * 180.0 /
                       Math.PI;
            }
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
