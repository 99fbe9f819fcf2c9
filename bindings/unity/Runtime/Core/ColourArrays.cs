// Host colour arrays of any four-float element type (ColourRgba, Unity's
// Color, float quadruples): pinning, size checks, and telling whether a
// read-out wrote anything. Compiles without UnityEngine.
using System;
using System.Runtime.InteropServices;

namespace Tobrel
{
    internal static class ColourArrays
    {
        private const int BytesPerColour = 16;

        // A quiet NaN with a payload no read-out produces: the library writes
        // only values from 0 to 1.
        private const int UnwrittenMark = 0x7FC0DEAD;

        /// <summary>The number of colours in `array`, after checking its element type holds
        /// four floats (or is float itself, four per colour).</summary>
        public static int ColourCount<T>(T[] array, string name) where T : struct
        {
            if (array == null) throw new ArgumentNullException(name);
            if (typeof(T) == typeof(float)) return array.Length / 4;
            int size = Marshal.SizeOf(typeof(T));
            if (size != BytesPerColour)
                throw new ArgumentException(string.Format(
                    "{0}: a colour element must be four floats (16 bytes, like Color); {1} has {2} bytes",
                    name, typeof(T).Name, size), name);
            return array.Length;
        }

        /// <summary>Pins `array` for one native call.</summary>
        public struct Pin : IDisposable
        {
            private GCHandle handle_;

            public Pin(Array array)
            {
                handle_ = GCHandle.Alloc(array, GCHandleType.Pinned);
            }

            public IntPtr Address { get { return handle_.AddrOfPinnedObject(); } }

            public void Dispose()
            {
                if (handle_.IsAllocated) handle_.Free();
            }
        }

        // A read-out either writes the first float of its array or nothing at
        // all. MarkUnwritten before the call and WasWritten after it tell
        // which, without allocating; when nothing was written the float gets
        // its value back, so a refused read-out leaves the array as it was.
        public static int MarkUnwritten(IntPtr firstFloat)
        {
            int before = Marshal.ReadInt32(firstFloat);
            Marshal.WriteInt32(firstFloat, UnwrittenMark);
            return before;
        }

        public static bool WasWritten(IntPtr firstFloat, int before)
        {
            if (Marshal.ReadInt32(firstFloat) != UnwrittenMark) return true;
            Marshal.WriteInt32(firstFloat, before);
            return false;
        }

        /// <summary>Sets the alpha of every colour to `alpha`: the library never writes it, and
        /// a new Color[] starts transparent.</summary>
        public static void SetAlpha<T>(T[] array, float alpha) where T : struct
        {
            int count = ColourCount(array, "array");
            if (count == 0) return;
            using (var pin = new Pin(array))
            {
                int alphaBits = BitConverter.ToInt32(BitConverter.GetBytes(alpha), 0);
                for (int i = 0; i < count; ++i)
                    Marshal.WriteInt32(pin.Address, i * BytesPerColour + 12, alphaBits);
            }
        }
    }
}
