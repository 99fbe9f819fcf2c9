// A compile-only stand-in for the few UnityEngine types that the package's
// Unity scripts use, so that the client test can check they compile where
// Unity is not installed. Signatures follow UnityEngine's; nothing here is
// meant to run.
using System;

namespace UnityEngine
{
    public struct Color
    {
        public float r, g, b, a;
        public Color(float r, float g, float b, float a) { this.r = r; this.g = g; this.b = b; this.a = a; }
    }

    public struct Vector2
    {
        public float x, y;
        public Vector2(float x, float y) { this.x = x; this.y = y; }
    }

    public struct Vector3
    {
        public float x, y, z;
        public Vector3(float x, float y, float z) { this.x = x; this.y = y; this.z = z; }
    }

    public struct Quaternion
    {
        public float x, y, z, w;
        public Quaternion(float x, float y, float z, float w) { this.x = x; this.y = y; this.z = z; this.w = w; }
    }

    public enum TextureFormat { RGBA32 = 4, RGB24 = 3, RGBAFloat = 20 }

    public enum TextureWrapMode { Repeat, Clamp }

    public class Object
    {
        public static void Destroy(Object obj) { throw new NotSupportedException(); }
        public static implicit operator bool(Object obj) { return obj != null; }
    }

    public class Texture : Object
    {
        public int width { get { throw new NotSupportedException(); } }
        public int height { get { throw new NotSupportedException(); } }
        public TextureWrapMode wrapMode { get; set; }
    }

    public sealed class Texture2D : Texture
    {
        public Texture2D(int width, int height, TextureFormat textureFormat, bool mipChain) { }
        public TextureFormat format { get { throw new NotSupportedException(); } }
        public void SetPixels(Color[] colors) { }
        public void LoadRawTextureData(byte[] data) { }
        public void Apply(bool updateMipmaps) { }
    }

    public sealed class Material : Object
    {
        public Texture mainTexture { get; set; }
        public Vector2 mainTextureScale { get; set; }
        public Vector2 mainTextureOffset { get; set; }
    }

    public class Component : Object
    {
        public Transform transform { get { throw new NotSupportedException(); } }
        public GameObject gameObject { get { throw new NotSupportedException(); } }
    }

    public sealed class Transform : Component
    {
        public Vector3 localPosition { get; set; }
        public Quaternion localRotation { get; set; }
    }

    public sealed class GameObject : Object
    {
        public bool activeSelf { get { throw new NotSupportedException(); } }
        public void SetActive(bool value) { }
    }

    public class Behaviour : Component
    {
        public bool enabled { get; set; }
    }

    public class MonoBehaviour : Behaviour { }

    public class Renderer : Component
    {
        public Material material { get; set; }
    }

    public sealed class Camera : Behaviour
    {
        public float fieldOfView { get; set; }
    }

    public static class Debug
    {
        public static void LogError(object message) { }
    }

    public static class Application
    {
        public static string streamingAssetsPath { get { throw new NotSupportedException(); } }
    }

    public static class Time
    {
        public static int frameCount { get { throw new NotSupportedException(); } }
    }

    [AttributeUsage(AttributeTargets.Field)]
    public sealed class TooltipAttribute : Attribute
    {
        public TooltipAttribute(string tooltip) { }
    }
}
