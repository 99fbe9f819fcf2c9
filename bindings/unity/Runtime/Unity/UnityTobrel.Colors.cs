// Unity's Color[] for the colour-array exports: Color is four floats, red,
// green, blue, alpha, the layout the library writes. Pass the first element
// by ref (UnityTobrel.updateVideoImageColors(width, ref colours[0])): the
// array is then written in place, where a Color[] parameter would be copied
// in and out on every call.
using System.Runtime.InteropServices;
using UnityEngine;

namespace Tobrel
{
    public static partial class UnityTobrel
    {
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void updateVideoImageColors(int destWidth, ref Color firstColour);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void updateVideoImageColors2(ref Color firstLeftColour, ref Color firstRightColour);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int drawAdaptiveThresholdImage(ref Color firstColour);
    }
}
