// Unity's Color[] for the colour-array exports: Color is four floats, red,
// green, blue, alpha, the layout the library writes.
using System.Runtime.InteropServices;
using UnityEngine;

namespace Tobrel
{
    public static partial class UnityTobrel
    {
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void updateVideoImageColors(int destWidth, [In, Out] Color[] colours);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void updateVideoImageColors2([In, Out] Color[] leftColours, [In, Out] Color[] rightColours);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int drawAdaptiveThresholdImage([In, Out] Color[] colours);
    }
}
