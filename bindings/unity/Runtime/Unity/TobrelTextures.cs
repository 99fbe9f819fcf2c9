// Camera frames, stereo halves and the threshold view into Texture2D.
//
// Texture row 0 is the bottom row in Unity, and the library fills row 0 with
// the top row of the picture: a texture filled here shows the picture upside
// down on a plain quad. Flip it where it is shown (material
// mainTextureScale (1, -1) with offset (0, 1)), or turn it half a turn
// (scale (-1, -1), offset (1, 1)) for the mirrored view in which the
// library's marker poses are given (see MarkerAnchor in the samples). The
// threshold view comes turned half a turn already, and so shows mirrored
// on a plain quad.
using System;
using UnityEngine;

namespace Tobrel
{
    public static class TobrelTextures
    {
        // One camera exists per process and Unity calls scripts on its main
        // thread, so one set of buffers serves every call.
        private static Color[] colours_ = new Color[0];
        private static Color[] left_ = new Color[0];
        private static Color[] right_ = new Color[0];
        private static Color[] threshold_ = new Color[0];
        private static byte[] bytes_ = new byte[0];

        // The frame a texture was filled with last: Unity's Update runs faster
        // than a camera, and a fill with no new frame skips the copy and the
        // upload.
        private struct FilledFrame
        {
            public TobrelCamera Camera;
            public Texture2D Texture, Second;
            public int Stream;
            public long Count;

            public FilledFrame(TobrelCamera camera, Texture2D texture, Texture2D second, long count)
            {
                Camera = camera;
                Texture = texture;
                Second = second;
                Stream = camera.StreamNumber;
                Count = count;
            }

            public bool Holds(TobrelCamera camera, Texture2D texture, Texture2D second, long count)
            {
                return count > 0 && Count == count && ReferenceEquals(Camera, camera) &&
                       Stream == camera.StreamNumber && ReferenceEquals(Texture, texture) &&
                       ReferenceEquals(Second, second);
            }
        }

        private static FilledFrame frameFill_, stereoFill_;

        /// <summary>An RGB24 texture of the camera's frame size, for FillTexture.</summary>
        public static Texture2D NewFrameTexture(this TobrelCamera camera)
        {
            FrameSize size = camera.FrameSize;
            if (size.IsEmpty) throw new InvalidOperationException("Connect a camera first");
            var texture = new Texture2D(size.Width, size.Height, TextureFormat.RGB24, false);
            texture.wrapMode = TextureWrapMode.Clamp;
            return texture;
        }

        /// <summary>Copies the current colour frame into `texture` (frame size; RGB24 is fastest,
        /// any other format goes through colours) and uploads it; when the texture already holds
        /// the stream's latest frame, it does neither. False, with the texture unchanged, while
        /// there is no colour frame.</summary>
        public static bool FillTexture(this TobrelCamera camera, Texture2D texture)
        {
            if (texture == null) throw new ArgumentNullException("texture");
            FrameSize size = camera.FrameSize;
            CheckTextureSize(texture, size);
            // Read before the copy: a frame that comes during it is uploaded next time.
            long count = camera.FrameCount;
            if (frameFill_.Holds(camera, texture, null, count)) return true;
            if (texture.format == TextureFormat.RGB24)
            {
                Ensure(ref bytes_, 3 * size.PixelCount);
                if (!camera.TryGetPixelsInBytes(0, 0, size.Width, size.Height, bytes_)) return false;
                texture.LoadRawTextureData(bytes_);
            }
            else
            {
                EnsureOpaque(ref colours_, size.PixelCount);
                if (!camera.FillColours(colours_)) return false;
                texture.SetPixels(colours_);
            }
            texture.Apply(false);
            frameFill_ = new FilledFrame(camera, texture, null, count);
            return true;
        }

        /// <summary>Copies the halves of a side-by-side stereo frame into two textures of
        /// StereoHalfWidth x frame height.</summary>
        public static bool FillStereoTextures(this TobrelCamera camera, Texture2D left, Texture2D right)
        {
            if (left == null) throw new ArgumentNullException("left");
            if (right == null) throw new ArgumentNullException("right");
            var half = new FrameSize(camera.StereoHalfWidth, camera.FrameSize.Height);
            CheckTextureSize(left, half);
            CheckTextureSize(right, half);
            long count = camera.FrameCount;
            if (stereoFill_.Holds(camera, left, right, count)) return true;
            EnsureOpaque(ref left_, half.PixelCount);
            EnsureOpaque(ref right_, half.PixelCount);
            if (!camera.FillStereo(left_, right_)) return false;
            left.SetPixels(left_);
            right.SetPixels(right_);
            left.Apply(false);
            right.Apply(false);
            stereoFill_ = new FilledFrame(camera, left, right, count);
            return true;
        }

        /// <summary>Copies the threshold image of the last adaptive detection into `texture`
        /// (working size).</summary>
        public static bool FillThresholdTexture(this MarkerTracker tracker, Texture2D texture)
        {
            if (texture == null) throw new ArgumentNullException("texture");
            CheckTextureSize(texture, tracker.WorkingSize);
            EnsureOpaque(ref threshold_, tracker.WorkingSize.PixelCount);
            if (!tracker.FillThresholdView(threshold_)) return false;
            texture.SetPixels(threshold_);
            texture.Apply(false);
            return true;
        }

        private static void CheckTextureSize(Texture2D texture, FrameSize size)
        {
            if (texture.width != size.Width || texture.height != size.Height)
                throw new ArgumentException(string.Format("The texture is {0} x {1}; the picture is {2}",
                                                          texture.width, texture.height, size), "texture");
        }

        private static void Ensure(ref byte[] buffer, int length)
        {
            if (buffer.Length != length) buffer = new byte[length];
        }

        // SetPixels takes the whole array, so its length is the pixel count
        // exactly; alpha is set once, as the library never writes it.
        private static void EnsureOpaque(ref Color[] buffer, int length)
        {
            if (buffer.Length == length) return;
            buffer = new Color[length];
            TobrelCamera.SetOpaque(buffer);
        }
    }
}
