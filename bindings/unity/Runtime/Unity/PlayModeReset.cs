// With "Reload Domain" off (Enter Play Mode Options), Unity keeps static
// fields from one Play to the next. A Play whose scripts never disposed their
// TobrelCamera would then leave it registered as the process's open camera,
// and every later Open would be refused. Each Play starts by forgetting it.
using UnityEngine;

namespace Tobrel
{
    internal static class PlayModeReset
    {
        [RuntimeInitializeOnLoadMethod(RuntimeInitializeLoadType.SubsystemRegistration)]
        private static void ForgetTheLastPlay()
        {
            TobrelCamera.ForgetAbandoned();
        }
    }
}
