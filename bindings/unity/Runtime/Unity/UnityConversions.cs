// The safe layer's records as Unity values. The numbers pass unchanged:
// MarkerPose.Position and Rotation are already in Unity's axes (see HostAxes
// and MarkerAnchor).
using UnityEngine;

namespace Tobrel
{
    public static class UnityConversions
    {
        public static Vector2 ToVector2(this Vec2 v)
        {
            return new Vector2(v.X, v.Y);
        }

        public static Vector3 ToVector3(this Vec3 v)
        {
            return new Vector3(v.X, v.Y, v.Z);
        }

        public static Quaternion ToQuaternion(this Quat q)
        {
            return new Quaternion(q.X, q.Y, q.Z, q.W);
        }

        /// <summary>A row-major 4 x 4 matrix (CameraParameters.HostProjection) as Unity's.</summary>
        public static Matrix4x4 ToMatrix4x4(this float[] rowMajor)
        {
            if (rowMajor == null || rowMajor.Length != 16)
                throw new System.ArgumentException("a 4 x 4 matrix has 16 elements", "rowMajor");
            var m = new Matrix4x4();
            for (int i = 0; i < 16; ++i) m[i / 4, i % 4] = rowMajor[i];
            return m;
        }

        /// <summary>The grid as a Unity mesh (the caller destroys it).</summary>
        public static Mesh ToMesh(this PictureGrid grid)
        {
            int count = grid.VertexCount;
            var vertices = new Vector3[count];
            var uv = new Vector2[count];
            for (int k = 0; k < count; ++k)
            {
                vertices[k] = new Vector3(grid.Positions[3 * k], grid.Positions[3 * k + 1], grid.Positions[3 * k + 2]);
                uv[k] = new Vector2(grid.TextureCoordinates[2 * k], grid.TextureCoordinates[2 * k + 1]);
            }
            var mesh = new Mesh();
            mesh.vertices = vertices;
            mesh.uv = uv;
            mesh.triangles = (int[])grid.Triangles.Clone();
            mesh.RecalculateBounds();
            return mesh;
        }

        public static Color ToColor(this Vec3 rgb)
        {
            return new Color(rgb.X, rgb.Y, rgb.Z, 1f);
        }
    }
}
