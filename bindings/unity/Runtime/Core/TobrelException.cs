using System;

namespace Tobrel
{
    /// <summary>The library refused a request that the arguments alone could not rule out: no
    /// camera, a device or mode the camera would not take, a file the tracker could not read.
    /// Wrong arguments and calls in the wrong state raise the usual ArgumentException and
    /// InvalidOperationException instead. Compiles without UnityEngine.</summary>
    public class TobrelException : Exception
    {
        public TobrelException(string message) : base(message)
        {
        }
    }
}
