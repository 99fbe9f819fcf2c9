// A small runnable stand-in for the UnityEngine types that the package's
// Unity scripts and samples use, so that the client test can compile them
// where Unity is not installed and play them as Unity would: objects with
// components and transforms, Awake on activation, Start before the first
// frame, Update and LateUpdate each frame (StandIn.Player), OnEnable after
// Awake, OnEnable and OnDisable when a behaviour of an active object is
// enabled or disabled, OnDisable and OnDestroy when destroyed, the methods marked
// RuntimeInitializeOnLoadMethod at the start of a Play, the log's messages
// to Application.logMessageReceived, and [UnityTest] (which the tests' NUnit
// add-in, Tests~/StandIn, plays frame by frame). Signatures follow
// UnityEngine's; only what the package and its tests call is here, and
// nothing draws.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;

namespace UnityEngine
{
    public struct Color
    {
        public float r, g, b, a;
        public Color(float r, float g, float b, float a) { this.r = r; this.g = g; this.b = b; this.a = a; }
        public static Color black { get { return new Color(0f, 0f, 0f, 1f); } }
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
        public static Vector3 zero { get { return new Vector3(0f, 0f, 0f); } }
        public static Vector3 one { get { return new Vector3(1f, 1f, 1f); } }
        public static Vector3 operator *(Vector3 v, float s) { return new Vector3(v.x * s, v.y * s, v.z * s); }
        public static Vector3 operator +(Vector3 a, Vector3 b) { return new Vector3(a.x + b.x, a.y + b.y, a.z + b.z); }
        public static Vector3 operator -(Vector3 a, Vector3 b) { return new Vector3(a.x - b.x, a.y - b.y, a.z - b.z); }
        public static Vector3 Scale(Vector3 a, Vector3 b) { return new Vector3(a.x * b.x, a.y * b.y, a.z * b.z); }
        public override string ToString() { return string.Format("({0:F5}, {1:F5}, {2:F5})", x, y, z); }
    }

    public struct Pose
    {
        public Vector3 position;
        public Quaternion rotation;
        public Pose(Vector3 position, Quaternion rotation) { this.position = position; this.rotation = rotation; }
        public static Pose identity { get { return new Pose(Vector3.zero, Quaternion.identity); } }
    }

    public struct Quaternion
    {
        public float x, y, z, w;
        public Quaternion(float x, float y, float z, float w) { this.x = x; this.y = y; this.z = z; this.w = w; }
        public static Quaternion identity { get { return new Quaternion(0f, 0f, 0f, 1f); } }

        public static Quaternion operator *(Quaternion a, Quaternion b)
        {
            return new Quaternion(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                                  a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                                  a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                                  a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
        }

        public static Quaternion Inverse(Quaternion q) { return new Quaternion(-q.x, -q.y, -q.z, q.w); }

        public static Vector3 operator *(Quaternion q, Vector3 v)
        {
            // v + 2 u x (u x v + w v), u the vector part.
            double ux = q.x, uy = q.y, uz = q.z, w = q.w;
            double cx = uy * v.z - uz * v.y + w * v.x;
            double cy = uz * v.x - ux * v.z + w * v.y;
            double cz = ux * v.y - uy * v.x + w * v.z;
            return new Vector3((float)(v.x + 2 * (uy * cz - uz * cy)), (float)(v.y + 2 * (uz * cx - ux * cz)),
                               (float)(v.z + 2 * (ux * cy - uy * cx)));
        }
    }

    public struct Matrix4x4
    {
        private float[] m_;

        public float this[int row, int column]
        {
            get { return m_ == null ? 0f : m_[4 * row + column]; }
            set
            {
                if (m_ == null) m_ = new float[16];
                m_[4 * row + column] = value;
            }
        }
    }

    public enum TextureFormat { RGBA32 = 4, RGB24 = 3, RGBAFloat = 20 }

    public enum TextureWrapMode { Repeat, Clamp }

    public enum PrimitiveType { Sphere, Capsule, Cylinder, Cube, Plane, Quad }

    public enum LightType { Spot, Directional, Point }

    public enum CameraClearFlags { Skybox = 1, SolidColor = 2, Depth = 3, Nothing = 4 }

    public enum RuntimeInitializeLoadType
    {
        AfterSceneLoad = 0,
        BeforeSceneLoad = 1,
        AfterAssembliesLoaded = 2,
        BeforeSplashScreen = 3,
        SubsystemRegistration = 4,
    }

    [AttributeUsage(AttributeTargets.Method)]
    public sealed class RuntimeInitializeOnLoadMethodAttribute : Attribute
    {
        public RuntimeInitializeOnLoadMethodAttribute() { LoadType = RuntimeInitializeLoadType.AfterSceneLoad; }
        public RuntimeInitializeOnLoadMethodAttribute(RuntimeInitializeLoadType loadType) { LoadType = loadType; }
        public RuntimeInitializeLoadType LoadType { get; private set; }
    }

    [AttributeUsage(AttributeTargets.Field)]
    public sealed class TooltipAttribute : Attribute
    {
        public TooltipAttribute(string tooltip) { }
    }

    [AttributeUsage(AttributeTargets.Field)]
    public sealed class HeaderAttribute : Attribute
    {
        public HeaderAttribute(string header) { }
    }

    [AttributeUsage(AttributeTargets.Field)]
    public sealed class SerializeField : Attribute
    {
    }

    [AttributeUsage(AttributeTargets.Class)]
    public sealed class AddComponentMenu : Attribute
    {
        public AddComponentMenu(string menuName) { }
    }

    [AttributeUsage(AttributeTargets.Class)]
    public sealed class DisallowMultipleComponent : Attribute
    {
    }

    [AttributeUsage(AttributeTargets.Class)]
    public sealed class DefaultExecutionOrder : Attribute
    {
        public DefaultExecutionOrder(int order) { Order = order; }
        public int Order { get; private set; }
    }

    /// <summary>A text or .bytes file of the project.</summary>
    public class TextAsset : Object
    {
        private readonly byte[] bytes_;
        public TextAsset(string text) { bytes_ = System.Text.Encoding.UTF8.GetBytes(text); }
        /// <summary>Stand-in only: an asset of a file's bytes, as Unity imports a .bytes file.</summary>
        public TextAsset(string name, byte[] bytes) { this.name = name; bytes_ = (byte[])bytes.Clone(); }
        public byte[] bytes { get { return (byte[])bytes_.Clone(); } }
        public string text { get { return System.Text.Encoding.UTF8.GetString(bytes_); } }
    }

    public sealed class Mesh : Object
    {
        public Vector3[] vertices { get; set; }
        public Vector2[] uv { get; set; }
        public int[] triangles { get; set; }
        public void RecalculateBounds() { }
    }
    public class Object
    {
        public string name { get; set; }
        internal bool destroyed_;

        // Unity destroys at the end of the frame; the stand-in at once, which
        // tests written for Unity (that let a frame pass) cannot tell apart.
        public static void Destroy(Object obj)
        {
            if (ReferenceEquals(obj, null) || obj.destroyed_) return;
            obj.OnDestroyed();
        }

        public static void DestroyImmediate(Object obj) { Destroy(obj); }

        internal virtual void OnDestroyed()
        {
            destroyed_ = true;
            StandIn.Player.Destroyed.Add(this);
        }

        public static implicit operator bool(Object obj) { return !ReferenceEquals(obj, null) && !obj.destroyed_; }

        public static T FindObjectOfType<T>() where T : Component { return StandIn.Player.Find<T>(); }
    }

    public class Shader : Object
    {
        public static Shader Find(string name) { return new Shader { name = name }; }
    }

    public class Texture : Object
    {
        protected int width_, height_;
        public int width { get { return width_; } }
        public int height { get { return height_; } }
        public TextureWrapMode wrapMode { get; set; }
        /// <summary>As in Unity: counts the texture's uploads (Texture2D.Apply).</summary>
        public uint updateCount { get; protected set; }
    }

    public sealed class RenderTexture : Texture
    {
        public RenderTexture(int width, int height, int depth)
        {
            width_ = width;
            height_ = height;
        }
    }

    public sealed class Texture2D : Texture
    {
        private readonly TextureFormat format_;

        public Texture2D(int width, int height, TextureFormat textureFormat, bool mipChain)
        {
            width_ = width;
            height_ = height;
            format_ = textureFormat;
        }

        public TextureFormat format { get { return format_; } }
        public void SetPixels(Color[] colors) { }
        public void LoadRawTextureData(byte[] data) { }
        public void Apply(bool updateMipmaps) { ++updateCount; }
    }

    public sealed class Material : Object
    {
        public Material(Shader shader) { this.shader = shader; }

        public Material(Material source)
        {
            shader = source.shader;
            mainTexture = source.mainTexture;
            mainTextureScale = source.mainTextureScale;
            mainTextureOffset = source.mainTextureOffset;
        }

        public Shader shader { get; set; }
        public Texture mainTexture { get; set; }
        public Vector2 mainTextureScale { get; set; }
        public Vector2 mainTextureOffset { get; set; }
    }

    public class Component : Object
    {
        internal GameObject gameObject_;
        public GameObject gameObject { get { return gameObject_; } }
        public Transform transform { get { return gameObject_.transform; } }

        public T GetComponent<T>() where T : Component { return gameObject_.GetComponent<T>(); }

        public T GetComponentInChildren<T>(bool includeInactive) where T : Component
        {
            if (!includeInactive && !gameObject_.activeInHierarchy) return null;
            T own = GetComponent<T>();
            if (own != null) return own;
            for (int i = 0; i < transform.childCount; ++i)
            {
                T found = transform.GetChild(i).GetComponentInChildren<T>(includeInactive);
                if (found != null) return found;
            }
            return null;
        }

        internal override void OnDestroyed()
        {
            base.OnDestroyed();
            if (gameObject_ != null) gameObject_.components_.Remove(this);
        }
    }

    public sealed class Transform : Component
    {
        private Transform parent_;
        internal readonly List<Transform> children_ = new List<Transform>();

        public Vector3 localPosition { get; set; }
        public Quaternion localRotation { get; set; }
        public Vector3 localScale { get; set; }
        public Transform parent { get { return parent_; } }

        public Vector3 position
        {
            get { return parent_ == null ? localPosition : parent_.TransformPoint(localPosition); }
            set { localPosition = parent_ == null ? value : parent_.InverseTransformPoint(value); }
        }

        public Quaternion rotation
        {
            get { return parent_ == null ? localRotation : parent_.rotation * localRotation; }
            set { localRotation = parent_ == null ? value : Quaternion.Inverse(parent_.rotation) * value; }
        }

        public void SetPositionAndRotation(Vector3 position, Quaternion rotation)
        {
            this.position = position;
            this.rotation = rotation;
        }

        public Vector3 TransformPoint(Vector3 local) { return position + rotation * Vector3.Scale(LossyScale, local); }

        public Vector3 InverseTransformPoint(Vector3 world)
        {
            Vector3 v = Quaternion.Inverse(rotation) * (world - position);
            Vector3 s = LossyScale;
            return new Vector3(v.x / s.x, v.y / s.y, v.z / s.z);
        }

        // Parents' scales only multiply here: the stand-in never scales a rotated parent.
        private Vector3 LossyScale
        {
            get { return parent_ == null ? localScale : Vector3.Scale(parent_.LossyScale, localScale); }
        }
        public int childCount { get { return children_.Count; } }
        public Transform GetChild(int index) { return children_[index]; }

        internal Transform()
        {
            localRotation = Quaternion.identity;
            localScale = Vector3.one;
        }

        // Only local placement is kept: the stand-in never moves a parent.
        public void SetParent(Transform parent, bool worldPositionStays)
        {
            if (parent_ != null) parent_.children_.Remove(this);
            parent_ = parent;
            if (parent != null) parent.children_.Add(this);
        }
    }

    public sealed class GameObject : Object
    {
        internal readonly List<Component> components_ = new List<Component>();
        private readonly Transform transform_;
        private bool active_ = true;

        public GameObject() : this("New Game Object") { }

        public GameObject(string name)
        {
            this.name = name;
            transform_ = new Transform();
            Attach(transform_);
            StandIn.Player.Objects.Add(this);
        }

        public Transform transform { get { return transform_; } }
        public bool activeSelf { get { return active_; } }

        public bool activeInHierarchy
        {
            get { return active_ && (transform_.parent == null || transform_.parent.gameObject.activeInHierarchy); }
        }

        public void SetActive(bool value)
        {
            active_ = value;
            if (activeInHierarchy) StandIn.Player.AwakeAll(this);
        }

        public T AddComponent<T>() where T : Component
        {
            return (T)AddComponent(typeof(T));
        }

        public Component AddComponent(Type componentType)
        {
            var component = (Component)Activator.CreateInstance(componentType, true);
            Attach(component);
            if (activeInHierarchy) StandIn.Player.Awake(component);
            return component;
        }

        public T GetComponent<T>() where T : Component
        {
            return components_.OfType<T>().FirstOrDefault();
        }

        internal IEnumerable<Component> Components { get { return components_; } }

        public static GameObject CreatePrimitive(PrimitiveType type)
        {
            var primitive = new GameObject(type.ToString());
            primitive.AddComponent<MeshRenderer>().sharedMaterial = StandIn.Player.DefaultMaterial;
            primitive.AddComponent<BoxCollider>();
            primitive.Primitive = type;
            return primitive;
        }

        /// <summary>Stand-in only: the primitive this object was made as, or null.</summary>
        public PrimitiveType? Primitive { get; private set; }

        private void Attach(Component component)
        {
            component.gameObject_ = this;
            component.name = name;
            components_.Add(component);
        }

        internal override void OnDestroyed()
        {
            foreach (Transform child in transform_.children_.ToList()) Destroy(child.gameObject);
            foreach (Component component in components_.ToList()) StandIn.Player.Destroy(component);
            base.OnDestroyed();
            StandIn.Player.Objects.Remove(this);
        }
    }

    public class Behaviour : Component
    {
        private bool enabled_ = true;
        public bool enabled
        {
            get { return enabled_; }
            set
            {
                if (value == enabled_) return;
                enabled_ = value;
                StandIn.Player.EnabledChanged(this);
            }
        }
    }

    public class MonoBehaviour : Behaviour { }

    public class Renderer : Component
    {
        private Material material_;

        public Material sharedMaterial { get { return material_; } set { material_ = value; } }

        // As in Unity: reading it makes (once) an instance of the shared material
        // that the caller must destroy.
        public Material material
        {
            get
            {
                if (material_ != null && !StandIn.Player.Instances.Contains(material_))
                {
                    material_ = new Material(material_);
                    StandIn.Player.Instances.Add(material_);
                }
                return material_;
            }
            set { material_ = value; }
        }
    }

    public sealed class MeshRenderer : Renderer { }

    public sealed class MeshFilter : Component
    {
        public Mesh sharedMesh { get; set; }
        public Mesh mesh { get { return sharedMesh; } set { sharedMesh = value; } }
    }

    public class Collider : Component { }

    public sealed class BoxCollider : Collider { }

    public sealed class Light : Behaviour
    {
        public LightType type { get; set; }
    }

    public sealed class Camera : Behaviour
    {
        private Matrix4x4? projection_;

        public Camera()
        {
            fieldOfView = 60f;
            nearClipPlane = 0.3f;
            farClipPlane = 1000f;
            aspect = 16f / 9f;
        }

        public float fieldOfView { get; set; }
        public float aspect { get; set; }
        public float nearClipPlane { get; set; }
        public float farClipPlane { get; set; }
        public CameraClearFlags clearFlags { get; set; }
        /// <summary>As in Unity: a camera drawing into a texture draws at its size.</summary>
        public RenderTexture targetTexture { get; set; }
        /// <summary>The view's size in pixels: the target texture's, else the stand-in's Game
        /// view, 640 x 480 unless a test sets another.</summary>
        public int pixelWidth { get { return targetTexture != null ? targetTexture.width : StandIn.Player.ViewWidth; } }
        public int pixelHeight { get { return targetTexture != null ? targetTexture.height : StandIn.Player.ViewHeight; } }
        public Color backgroundColor { get; set; }

        /// <summary>Stand-in only: whether a projection matrix was set.</summary>
        public bool HasCustomProjection { get { return projection_.HasValue; } }

        public Matrix4x4 projectionMatrix
        {
            get
            {
                if (projection_.HasValue) return projection_.Value;
                var m = new Matrix4x4();
                double f = 1.0 / Math.Tan(fieldOfView * Math.PI / 360.0);
                m[0, 0] = (float)(f / aspect);
                m[1, 1] = (float)f;
                m[2, 2] = -(farClipPlane + nearClipPlane) / (farClipPlane - nearClipPlane);
                m[2, 3] = -2f * farClipPlane * nearClipPlane / (farClipPlane - nearClipPlane);
                m[3, 2] = -1f;
                return m;
            }
            set { projection_ = value; }
        }

        public void ResetProjectionMatrix() { projection_ = null; }
    }

    public static class Mathf
    {
        public static float Min(float a, float b) { return a < b ? a : b; }
        public static float Max(float a, float b) { return a > b ? a : b; }
    }

    public enum LogType { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 }

    public static class Debug
    {
        public static void Log(object message) { Application.Send(message, LogType.Log); }
        public static void LogError(object message) { Application.Send(message, LogType.Error); }
        public static void LogWarning(object message) { Application.Send(message, LogType.Warning); }
    }

    public static class Application
    {
        public delegate void LogCallback(string condition, string stackTrace, LogType type);

        public static event LogCallback logMessageReceived;

        public static string streamingAssetsPath { get { return StandIn.Player.StreamingAssetsPath; } }

        internal static void Send(object message, LogType type)
        {
            LogCallback receivers = logMessageReceived;
            if (receivers != null) receivers(message == null ? "Null" : message.ToString(), "", type);
        }
    }

    public static class Time
    {
        public static int frameCount { get { return StandIn.Player.FrameCount; } }
        public static float time { get { return (float)StandIn.Player.Time; } }
    }
}

namespace UnityEngine.Events
{
    public delegate void UnityAction();

    public class UnityEvent
    {
        private readonly List<UnityAction> listeners_ = new List<UnityAction>();
        public void AddListener(UnityAction call) { listeners_.Add(call); }
        public void RemoveListener(UnityAction call) { listeners_.Remove(call); }
        public void Invoke() { foreach (UnityAction call in listeners_.ToList()) call(); }
    }
}

namespace UnityEngine.SceneManagement
{
    public struct Scene
    {
        /// <summary>The objects without a parent, inactive ones too.</summary>
        public GameObject[] GetRootGameObjects()
        {
            return StandIn.Player.Objects.Where(o => o.transform.parent == null).ToArray();
        }
    }

    public static class SceneManager
    {
        public static Scene GetActiveScene() { return new Scene(); }
    }
}

namespace UnityEngine.TestTools
{
    /// <summary>A test that is a coroutine: it yields null to let a frame pass.</summary>
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class UnityTestAttribute : Attribute
    {
    }
}

namespace UnityEngine.StandIn
{
    /// <summary>Plays the objects as Unity's player loop does; the client test drives it.</summary>
    public static class Player
    {
        public static readonly List<GameObject> Objects = new List<GameObject>();
        public static readonly List<Object> Destroyed = new List<Object>();
        internal static readonly HashSet<Material> Instances = new HashSet<Material>();
        public static readonly Material DefaultMaterial = new Material(Shader.Find("Standard"));
        private static readonly HashSet<Component> awoken_ = new HashSet<Component>();
        private static readonly HashSet<Component> started_ = new HashSet<Component>();
        private static readonly HashSet<Component> enabled_ = new HashSet<Component>();  // OnEnable ran last

        public static string StreamingAssetsPath = "";
        public static int ViewWidth = 640, ViewHeight = 480;
        public static int FrameCount;
        public static double Time;


        /// <summary>Starts a Play: runs the methods of `assemblies` marked
        /// RuntimeInitializeOnLoadMethod in Unity's order of load types.</summary>
        public static void BeginPlay(params Assembly[] assemblies)
        {
            var order = new[]
            {
                RuntimeInitializeLoadType.SubsystemRegistration, RuntimeInitializeLoadType.AfterAssembliesLoaded,
                RuntimeInitializeLoadType.BeforeSplashScreen, RuntimeInitializeLoadType.BeforeSceneLoad,
            };
            foreach (RuntimeInitializeLoadType type in order)
                foreach (MethodInfo method in InitialiseMethods(assemblies, type))
                    method.Invoke(null, null);
        }

        public static IEnumerable<MethodInfo> InitialiseMethods(Assembly[] assemblies, RuntimeInitializeLoadType type)
        {
            const BindingFlags any = BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic;
            return assemblies.SelectMany(a => a.GetTypes()).SelectMany(t => t.GetMethods(any))
                .Where(m => m.GetCustomAttributes(typeof(RuntimeInitializeOnLoadMethodAttribute), false)
                                .Cast<RuntimeInitializeOnLoadMethodAttribute>().Any(a => a.LoadType == type));
        }

        /// <summary>One frame: Start where it has not run, then Update, then LateUpdate, on every
        /// enabled behaviour of an active object.</summary>
        public static void Frame(double seconds)
        {
            BeginFrame(seconds);
            EndFrame();
        }

        /// <summary>A frame up to where Unity resumes the coroutines that yielded null:
        /// Start where it has not run, then Update.</summary>
        public static void BeginFrame(double seconds)
        {
            ++FrameCount;
            Time += seconds;
            foreach (MonoBehaviour b in Live()) if (started_.Add(b)) Call(b, "Start");
            foreach (MonoBehaviour b in Live()) Call(b, "Update");
        }

        /// <summary>The rest of the frame: Start on behaviours added since its Updates, then
        /// LateUpdate.</summary>
        public static void EndFrame()
        {
            foreach (MonoBehaviour b in Live()) if (started_.Add(b)) Call(b, "Start");
            foreach (MonoBehaviour b in Live()) Call(b, "LateUpdate");
        }

        /// <summary>Ends a Play: destroys every object (OnDestroy runs), keeps static state, as
        /// Unity does with "Reload Domain" off.</summary>
        public static void EndPlay()
        {
            foreach (GameObject o in Objects.ToList()) Object.Destroy(o);
            awoken_.Clear();
            started_.Clear();
            enabled_.Clear();
        }

        public static T Find<T>() where T : Component
        {
            return Objects.SelectMany(o => o.Components).OfType<T>().FirstOrDefault();
        }

        public static GameObject FindObject(string name)
        {
            return Objects.FirstOrDefault(o => o.name == name);
        }

        internal static void Awake(Component component)
        {
            if (!(component is MonoBehaviour) || !awoken_.Add(component)) return;
            Call(component, "Awake");
            if (((MonoBehaviour)component).enabled) Enable((MonoBehaviour)component);
        }

        // As in Unity, at once; a behaviour that disables itself in Awake hears
        // neither.
        internal static void EnabledChanged(Behaviour behaviour)
        {
            var b = behaviour as MonoBehaviour;
            if (b == null || !awoken_.Contains(b) || !b.gameObject.activeInHierarchy) return;
            if (b.enabled && !enabled_.Contains(b)) Enable(b);
            else if (!b.enabled && enabled_.Remove(b)) Call(b, "OnDisable");
        }

        private static void Enable(MonoBehaviour b)
        {
            enabled_.Add(b);
            Call(b, "OnEnable");
        }

        internal static void AwakeAll(GameObject o)
        {
            foreach (Component c in o.Components.ToList()) Awake(c);
            foreach (Transform child in o.transform.children_.ToList())
                if (child.gameObject.activeInHierarchy) AwakeAll(child.gameObject);
        }

        internal static void Destroy(Component component)
        {
            if (component is MonoBehaviour && awoken_.Contains(component))
            {
                if (enabled_.Remove(component)) Call(component, "OnDisable");
                Call(component, "OnDestroy");
            }
            Object.Destroy(component);
        }

        private static List<MonoBehaviour> Live()
        {
            return Objects.Where(o => o.activeInHierarchy).SelectMany(o => o.Components).OfType<MonoBehaviour>()
                .Where(b => b.enabled && awoken_.Contains(b)).ToList();
        }

        private static void Call(Component target, string name)
        {
            MethodInfo method = target.GetType().GetMethod(
                name, BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic, null, Type.EmptyTypes, null);
            if (method == null) return;
            try
            {
                method.Invoke(target, null);
            }
            catch (TargetInvocationException e)
            {
                throw e.InnerException;
            }
        }
    }
}
