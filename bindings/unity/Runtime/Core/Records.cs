// Plain records of the safe layer. They carry the library's numbers
// unchanged; the Unity part of the package converts them to Vector2,
// Vector3 and Quaternion. Compiles without UnityEngine.
using System;
using System.Globalization;

namespace Tobrel
{
    /// <summary>A camera as the library lists it. Index is its position in the list, as
    /// connect expects it; index 0 is the last camera the system enumerated.</summary>
    public sealed class CameraDevice
    {
        public int Index { get; private set; }
        public string Name { get; private set; }

        public CameraDevice(int index, string name)
        {
            Index = index;
            Name = name;
        }

        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "{0}: {1}", Index, Name);
        }
    }

    /// <summary>A video mode of the connected camera: the library's text and numbers.</summary>
    public sealed class VideoMode
    {
        public int Index { get; private set; }
        public int Width { get; private set; }
        public int Height { get; private set; }
        public int FramesPerSecond { get; private set; }
        /// <summary>The library's own description, "W x H, R Hz".</summary>
        public string Description { get; private set; }

        public VideoMode(int index, int width, int height, int framesPerSecond, string description)
        {
            Index = index;
            Width = width;
            Height = height;
            FramesPerSecond = framesPerSecond;
            Description = description;
        }

        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "{0}: {1}", Index, Description);
        }
    }

    /// <summary>Frame size in pixels.</summary>
    public struct FrameSize : IEquatable<FrameSize>
    {
        public readonly int Width;
        public readonly int Height;

        public FrameSize(int width, int height)
        {
            Width = width;
            Height = height;
        }

        public int PixelCount { get { return Width * Height; } }
        public bool IsEmpty { get { return Width <= 0 || Height <= 0; } }

        public bool Equals(FrameSize other) { return Width == other.Width && Height == other.Height; }
        public override bool Equals(object obj) { return obj is FrameSize && Equals((FrameSize)obj); }
        public override int GetHashCode() { return Width * 65537 + Height; }
        public static bool operator ==(FrameSize a, FrameSize b) { return a.Equals(b); }
        public static bool operator !=(FrameSize a, FrameSize b) { return !a.Equals(b); }

        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "{0} x {1}", Width, Height);
        }
    }

    public struct Vec2
    {
        public readonly float X, Y;

        public Vec2(float x, float y)
        {
            X = x;
            Y = y;
        }

        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "({0:F2}, {1:F2})", X, Y);
        }
    }

    public struct Vec3
    {
        public readonly float X, Y, Z;

        public Vec3(float x, float y, float z)
        {
            X = x;
            Y = y;
            Z = z;
        }

        public float Length { get { return (float)Math.Sqrt((double)X * X + (double)Y * Y + (double)Z * Z); } }

        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "({0:F2}, {1:F2}, {2:F2})", X, Y, Z);
        }
    }

    /// <summary>A rotation quaternion, scalar part last (the order of the library and of
    /// Unity's Quaternion).</summary>
    public struct Quat
    {
        public readonly float X, Y, Z, W;

        public Quat(float x, float y, float z, float w)
        {
            X = x;
            Y = y;
            Z = z;
            W = w;
        }

        public static Quat Identity { get { return new Quat(0f, 0f, 0f, 1f); } }

        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "({0:F4}, {1:F4}, {2:F4}, {3:F4})", X, Y, Z, W);
        }
    }

    /// <summary>The four corners of a marker in image pixels, in the detector's order
    /// (corner 0 first, not turned by the marker's direction).</summary>
    public struct MarkerCorners
    {
        public readonly Vec2 C0, C1, C2, C3;

        public MarkerCorners(Vec2 c0, Vec2 c1, Vec2 c2, Vec2 c3)
        {
            C0 = c0;
            C1 = c1;
            C2 = c2;
            C3 = c3;
        }

        public Vec2 this[int index]
        {
            get
            {
                switch (index)
                {
                    case 0: return C0;
                    case 1: return C1;
                    case 2: return C2;
                    case 3: return C3;
                    default: throw new ArgumentOutOfRangeException("index", index, "a marker has corners 0 to 3");
                }
            }
        }
    }

    /// <summary>One detected marker of a pattern.
    /// Position and Rotation place the marker in Unity's axes under a camera at the origin
    /// looking along +z, in the unit of the pattern width, for the picture shown mirrored (see
    /// HostAxes; HostAxes.Unmirrored* give the plain view): anchored content of the marker's
    /// size covers the marker when the Unity camera has the real camera's field of view.
    /// HostPosition is the library's own position, (-1.5 tx, -1.5 ty, tz): the same with x
    /// and y scaled by 1.5. Rotation is the library's (qx, qy, -qz, qw). Centre and corners
    /// are working-image pixels.</summary>
    public struct MarkerPose
    {
        public readonly int PatternId;
        public readonly double Confidence;
        /// <summary>(-tx, -ty, tz): the library's position with its 1.5 on x and y undone.</summary>
        public readonly Vec3 Position;
        /// <summary>The library's position as it wrote it: (-1.5 tx, -1.5 ty, tz).</summary>
        public readonly Vec3 HostPosition;
        public readonly Quat Rotation;
        public readonly Vec2 Centre;
        public readonly MarkerCorners Corners;

        /// <summary>A record of the library's numbers: `hostPosition` as the library wrote it.</summary>
        public MarkerPose(int patternId, double confidence, Vec3 hostPosition, Quat rotation, Vec2 centre,
                          MarkerCorners corners)
            : this(patternId, confidence, HostAxes.FromHostPosition(hostPosition), hostPosition, rotation, centre,
                   corners)
        {
        }

        private MarkerPose(int patternId, double confidence, Vec3 position, Vec3 hostPosition, Quat rotation,
                           Vec2 centre, MarkerCorners corners)
        {
            PatternId = patternId;
            Confidence = confidence;
            Position = position;
            HostPosition = hostPosition;
            Rotation = rotation;
            Centre = centre;
            Corners = corners;
        }

        /// <summary>The same marker with another pose, `position` in the unit of Position (used
        /// by smoothing).</summary>
        public MarkerPose WithPose(Vec3 position, Quat rotation)
        {
            return new MarkerPose(PatternId, Confidence, position, HostAxes.ToHostPosition(position), rotation,
                                  Centre, Corners);
        }

        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "pattern {0} cf {1:F3} at {2} rot {3} centre {4}",
                                 PatternId, Confidence, Position, Rotation, Centre);
        }
    }

    /// <summary>A board's pose from one detection, in the axes and units of MarkerPose (the
    /// board file's unit).</summary>
    public struct BoardPose
    {
        public readonly int BoardId;
        /// <summary>The board's fit error: mean squared corner distance, pixels squared.</summary>
        public readonly double Error;
        /// <summary>(-tx, -ty, tz) of the board origin: the library's position with its 1.5 on x
        /// and y undone.</summary>
        public readonly Vec3 Position;
        /// <summary>The library's position as it wrote it: (-1.5 tx, -1.5 ty, tz).</summary>
        public readonly Vec3 HostPosition;
        public readonly Quat Rotation;
        /// <summary>Per marker of the board file: whether its corners entered the fit.</summary>
        public readonly bool[] EntriesUsed;

        public BoardPose(int boardId, double error, Vec3 hostPosition, Quat rotation, bool[] entriesUsed)
        {
            BoardId = boardId;
            Error = error;
            Position = HostAxes.FromHostPosition(hostPosition);
            HostPosition = hostPosition;
            Rotation = rotation;
            EntriesUsed = entriesUsed;
        }

        /// <summary>The number of markers fitted.</summary>
        public int UsedCount
        {
            get
            {
                int count = 0;
                foreach (bool used in EntriesUsed)
                    if (used) ++count;
                return count;
            }
        }

        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "board {0} error {1:F3} ({2} markers) at {3} rot {4}",
                                 BoardId, Error, UsedCount, Position, Rotation);
        }
    }

    /// <summary>A board loaded into the tracker.</summary>
    public sealed class LoadedBoard
    {
        public int Id { get; private set; }
        public string Path { get; private set; }
        public LoadedBoard(int id, string path)
        {
            Id = id;
            Path = path;
        }
    }

    /// <summary>Settings of the adaptive-threshold detection path.</summary>
    public struct AdaptiveThreshold
    {
        /// <summary>Side of the neighbourhood, pixels: odd, at least 3.</summary>
        public int BlockSize;
        /// <summary>Subtracted from the neighbourhood mean, grey levels.</summary>
        public float Constant;
        /// <summary>Gaussian-weighted mean when true, plain mean when false.</summary>
        public bool Gaussian;
        /// <summary>For light markers on a dark ground.</summary>
        public bool Inverted;

        public AdaptiveThreshold(int blockSize, float constant, bool gaussian = false, bool inverted = false)
        {
            BlockSize = blockSize;
            Constant = constant;
            Gaussian = gaussian;
            Inverted = inverted;
        }

        // The library's defaults (UnityTobrel.h, TOBREL_ADAPTIVE_...): the package test checks
        // that these are the header's.
        /// <summary>The default block size is the working width divided by this, made odd.</summary>
        public const int BlockDivisor = 8;
        /// <summary>The smallest block size.</summary>
        public const int MinBlockSize = 3;
        /// <summary>The default constant, grey levels.</summary>
        public const float DefaultConstant = 7f;

        /// <summary>The default block size for a working width: an eighth of it, made odd, at least
        /// MinBlockSize (81 at 640 pixels): wide enough that the black border of a marker near
        /// the camera stays black.</summary>
        public static int BlockSizeFor(int workingWidth)
        {
            return Math.Max(MinBlockSize, (workingWidth / BlockDivisor) | 1);
        }

        /// <summary>The library's defaults for a working width: BlockSizeFor(workingWidth), the
        /// plain mean minus DefaultConstant.</summary>
        public static AdaptiveThreshold ForWidth(int workingWidth)
        {
            return new AdaptiveThreshold(BlockSizeFor(workingWidth), DefaultConstant);
        }

        /// <summary>The library's defaults for a working width of 640 pixels.</summary>
        public static AdaptiveThreshold Default { get { return ForWidth(640); } }
    }

    /// <summary>A pattern loaded into the tracker.</summary>
    public sealed class LoadedPattern
    {
        public int Id { get; private set; }
        /// <summary>The file it was loaded from, or the name given with its contents.</summary>
        public string Path { get; private set; }
        /// <summary>Side of the printed black square, in the unit the poses are wanted in.</summary>
        public float Width { get; private set; }

        public LoadedPattern(int id, string path, float width)
        {
            Id = id;
            Path = path;
            Width = width;
        }
    }
}

namespace Tobrel
{
    /// <summary>
    /// How the library's poses sit in a host's axes.
    ///
    /// The tracker gives m, the marker-to-camera transform: camera x to the right of the
    /// picture, y down, z forward along the optical axis; marker x to the right and y up on
    /// the printed marker, z out of its face. The library hands out position
    /// (-1.5 tx, -1.5 ty, tz) and rotation (qx, qy, -qz, qw), where (qx, qy, qz, qw) is the
    /// tracker's quaternion (that of the transposed rotation). Worked out, that is the pose in
    /// the camera frame turned half a turn about the optical axis (x to the left of the
    /// picture, y up, z forward), its position's x and y scaled by HostPositionScale (1.5):
    /// the rotation is D R D for D = diag(-1, -1, 1), a proper rotation, and a point p of the
    /// marker (in the unit of the pattern width) lies at (-tx, -ty, tz) + rotation *
    /// (-px, -py, pz) in that frame. MarkerPose.Position is that (-tx, -ty, tz).
    ///
    /// Read in Unity's left-handed axes (x right, y up, z forward) under a camera at the
    /// origin looking along +z, Position and Rotation place each marker where the picture
    /// shows it when the picture is shown mirrored, left and right swapped, like a mirror, and
    /// the camera's vertical field of view is CameraParameters.VerticalFieldOfView; content of
    /// the marker's size under the anchor then covers the marker. (The library's own
    /// HostPosition lands on the marker's centre only under the wider
    /// CameraParameters.HostVerticalFieldOfView, and content there is drawn 1/1.5 too small.)
    /// Unmirrored* turn them into the plain view instead, for a picture shown the right way
    /// round: x right, y up, z forward, the marker's right-handed axes taken into Unity's
    /// left-handed ones by negating y.
    /// </summary>
    public static class HostAxes
    {
        /// <summary>The library's factor on the x and y of its positions.</summary>
        public const float HostPositionScale = 1.5f;

        public static Vec3 FromHostPosition(Vec3 host)
        {
            return new Vec3(host.X / HostPositionScale, host.Y / HostPositionScale, host.Z);
        }

        public static Vec3 ToHostPosition(Vec3 position)
        {
            return new Vec3(position.X * HostPositionScale, position.Y * HostPositionScale, position.Z);
        }

        public static Vec3 UnmirroredPosition(Vec3 p)
        {
            return new Vec3(-p.X, p.Y, p.Z);
        }

        public static Quat UnmirroredRotation(Quat q)
        {
            return new Quat(q.X, -q.Y, -q.Z, q.W);
        }
    }
}
