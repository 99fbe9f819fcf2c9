// The safe layer's records as Unity values. The numbers pass unchanged: the
// library's host convention is already the one Unity scripts use (see
// MarkerAnchor in the samples).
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

        public static Color ToColor(this Vec3 rgb)
        {
            return new Color(rgb.X, rgb.Y, rgb.Z, 1f);
        }
    }
}
