// The camera picture as a mesh in front of a host camera: a grid whose
// vertices sit where the host camera's projection shows each point of the
// picture and whose texture coordinates say which pixel of the captured
// picture belongs there. Compiles without UnityEngine.
using System;

namespace Tobrel
{
    /// <summary>How the picture is shown behind the content.</summary>
    public enum PictureModel
    {
        /// <summary>As captured, lens distortion and all: the exact tracking mode's poses are
        /// fitted to the captured corners.</summary>
        Captured = 0,
        /// <summary>Undistorted with the camera file's lens model, as an ideal pinhole camera
        /// would see it: the refined tracking mode's poses are ideal.</summary>
        Undistorted = 1,
    }

    /// <summary>
    /// A grid of columns x rows cells covering the whole picture of the working size, at
    /// `distance` in front of a host camera whose projection is
    /// CameraParameters.HostProjection(workingSize, near, far, mirrored): vertex positions in the
    /// camera's local frame (x right, y up, z forward), texture coordinates (u along the
    /// picture's columns, v along its rows from the top: the library's colour row 0 is the
    /// texture's row 0) and triangles. Undistorted, each vertex at ideal pixel p shows the
    /// captured pixel the lens puts p at, so the texture is undistorted on the graphics card
    /// with no per-pixel work on the CPU; between vertices the mapping is linear, which a
    /// grid of 32 x 24 cells keeps within a few hundredths of a pixel for the usual lens.
    /// </summary>
    public sealed class PictureGrid
    {
        public const int DefaultColumns = 32, DefaultRows = 24;

        /// <summary>x, y, z of each vertex.</summary>
        public float[] Positions { get; private set; }
        /// <summary>u, v of each vertex.</summary>
        public float[] TextureCoordinates { get; private set; }
        /// <summary>Three vertex indices per triangle, clockwise as the host camera sees them
        /// (Unity's front faces).</summary>
        public int[] Triangles { get; private set; }
        public int VertexCount { get { return Positions.Length / 3; } }

        public static PictureGrid Build(CameraParameters parameters, FrameSize workingSize, bool mirrored,
                                        PictureModel model, float distance, int columns = DefaultColumns,
                                        int rows = DefaultRows)
        {
            if (parameters == null) throw new ArgumentNullException("parameters");
            if (workingSize.Width < 1 || workingSize.Height < 1)
                throw new ArgumentOutOfRangeException("workingSize", workingSize.ToString(), "a size is positive");
            if (!(distance > 0f) || float.IsInfinity(distance))
                throw new ArgumentOutOfRangeException("distance", distance, "a distance is positive");
            if (columns < 1 || rows < 1 || columns > 1024 || rows > 1024)
                throw new ArgumentOutOfRangeException("columns", columns, "1 to 1024 cells a side");
            // Near and far do not move a point's place in the picture.
            float[] m = parameters.HostProjection(workingSize, 0.01f, 100f, mirrored);
            double w = workingSize.Width, h = workingSize.Height;
            int count = (columns + 1) * (rows + 1);
            var grid = new PictureGrid
            {
                Positions = new float[3 * count],
                TextureCoordinates = new float[2 * count],
                Triangles = new int[6 * columns * rows],
            };
            for (int r = 0; r <= rows; ++r)
            {
                for (int c = 0; c <= columns; ++c)
                {
                    int k = r * (columns + 1) + c;
                    // The picture's edges: half a pixel out from the first and last centres.
                    double px = -0.5 + w * c / columns, py = -0.5 + h * r / rows;
                    double ndcX = 2.0 * (px + 0.5) / w - 1.0, ndcY = 1.0 - 2.0 * (py + 0.5) / h;
                    if (mirrored) ndcX = -ndcX;
                    // Inverse of the projection at depth z (Unity's view space looks along -z).
                    double z = distance;
                    double y = (ndcY + m[6]) * z / m[5];
                    double x = ((ndcX + m[2]) * z - m[1] * y) / m[0];
                    grid.Positions[3 * k] = (float)x;
                    grid.Positions[3 * k + 1] = (float)y;
                    grid.Positions[3 * k + 2] = (float)z;
                    double ox = px, oy = py;
                    if (model == PictureModel.Undistorted) parameters.IdealToObserved(workingSize, px, py, out ox, out oy);
                    grid.TextureCoordinates[2 * k] = (float)((ox + 0.5) / w);
                    grid.TextureCoordinates[2 * k + 1] = (float)((oy + 0.5) / h);
                }
            }
            int t = 0;
            for (int r = 0; r < rows; ++r)
            {
                for (int c = 0; c < columns; ++c)
                {
                    int topLeft = r * (columns + 1) + c, topRight = topLeft + 1;
                    int bottomLeft = topLeft + columns + 1, bottomRight = bottomLeft + 1;
                    // Seen from the camera, rows run down and columns right (plain) or
                    // left (mirrored): keep each triangle clockwise on the screen.
                    if (mirrored)
                    {
                        grid.Set(ref t, topLeft, bottomLeft, topRight);
                        grid.Set(ref t, topRight, bottomLeft, bottomRight);
                    }
                    else
                    {
                        grid.Set(ref t, topLeft, topRight, bottomLeft);
                        grid.Set(ref t, topRight, bottomRight, bottomLeft);
                    }
                }
            }
            return grid;
        }

        private void Set(ref int t, int a, int b, int c)
        {
            Triangles[t++] = a;
            Triangles[t++] = b;
            Triangles[t++] = c;
        }

        /// <summary>The scale of normalised device x and y that shows a picture of
        /// `pictureAspect` (width over height) in a view of `viewAspect` unstretched: inside the
        /// view with bars (letterbox) or filling it, cut at two edges (crop). Multiply the
        /// projection's first row by the first value and its second row by the second.</summary>
        public static void AspectScale(double pictureAspect, double viewAspect, bool crop, out float scaleX,
                                       out float scaleY)
        {
            scaleX = scaleY = 1f;
            if (!(pictureAspect > 0) || !(viewAspect > 0) || double.IsInfinity(pictureAspect) ||
                double.IsInfinity(viewAspect))
                return;
            double ratio = pictureAspect / viewAspect;  // above 1: the picture is wider than the view
            if (crop)
            {
                if (ratio > 1.0) scaleX = (float)ratio;  // full height, the sides cut
                else scaleY = (float)(1.0 / ratio);      // full width, top and bottom cut
            }
            else
            {
                if (ratio > 1.0) scaleY = (float)(1.0 / ratio);  // full width, bars above and below
                else scaleX = (float)ratio;                      // full height, bars at the sides
            }
        }
    }
}
