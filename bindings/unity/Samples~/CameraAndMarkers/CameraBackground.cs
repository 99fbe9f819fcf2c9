// Shows the live camera picture on the material of a renderer (a quad
// behind the scene, say). Owns the TobrelCamera: opens it in Awake, disposes
// it when the object goes away, so that unloading the scene releases the
// camera.
using System;
using Tobrel;
using UnityEngine;

public sealed class CameraBackground : MonoBehaviour
{
    [Tooltip("Camera to connect; empty for the first one listed")]
    public string deviceName = "";

    [Tooltip("Video mode to apply; -1 keeps mode 0, which connecting applies")]
    public int modeIndex = -1;

    [Tooltip("Where the picture is shown")]
    public Renderer target;

    [Tooltip("Show the picture mirrored, the view in which the library gives its poses (see MarkerAnchor)")]
    public bool mirrored = true;

    public TobrelCamera Camera { get; private set; }
    public Texture2D Texture { get; private set; }

    private Material material_;

    private void Awake()
    {
        try
        {
            Camera = TobrelCamera.Open();
            if (string.IsNullOrEmpty(deviceName)) Camera.Connect(0);
            else Camera.Connect(deviceName);
            if (modeIndex >= 0) Camera.SetMode(modeIndex);
            Camera.StartStreaming(true);
        }
        catch (Exception e)
        {
            Debug.LogError("CameraBackground: " + e.Message);
            ReleaseCamera();
            enabled = false;
            return;
        }
        Texture = Camera.NewFrameTexture();
        if (target != null)
        {
            // A material of our own, destroyed with this object: reading
            // target.material would make an instance that nobody destroys.
            Material shared = target.sharedMaterial;
            material_ = shared != null ? new Material(shared) : new Material(Shader.Find("Unlit/Texture"));
            material_.mainTexture = Texture;
            // The texture holds the picture's top row in its row 0, which Unity
            // draws at the bottom. Turned half a turn it becomes the mirror view;
            // flipped vertically, the plain view.
            material_.mainTextureScale = mirrored ? new Vector2(-1f, -1f) : new Vector2(1f, -1f);
            material_.mainTextureOffset = mirrored ? new Vector2(1f, 1f) : new Vector2(0f, 1f);
            target.sharedMaterial = material_;
        }
    }

    private void Update()
    {
        if (Camera == null) return;
        // False until the first frame has arrived: the texture keeps the last one.
        Camera.FillTexture(Texture);
    }

    private void OnDestroy()
    {
        ReleaseCamera();
        if (Texture != null) Destroy(Texture);
        if (material_ != null) Destroy(material_);
        Texture = null;
        material_ = null;
    }

    private void ReleaseCamera()
    {
        if (Camera != null) Camera.Dispose();
        Camera = null;
    }
}
