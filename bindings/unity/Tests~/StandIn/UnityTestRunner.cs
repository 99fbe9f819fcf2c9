// Runs the package's [UnityTest] coroutines under Debian's NUnit 2.6, which
// knows nothing of them, the way Unity's Test Runner plays them in Play Mode:
// an NUnit add-in found in the test assembly builds each [UnityTest] method
// as a test of its fixture (so [SetUp] and [TearDown] run around it, and
// [Ignore] and Assert.Ignore hold), and the test iterates the coroutine
// through the stand-in's player loop: each `yield return null` lets one frame
// pass, the coroutine resuming after the frame's Updates and before its
// LateUpdates, as in Unity; a yielded IEnumerator runs nested. An exception
// thrown at any step, a failed assertion after a yield included, fails the
// test. The Play starts once, before the first such test (Unity enters Play
// Mode once for all of them), with the package mounted in the stand-in's
// asset database as Unity imports it, and the sample as imported.
//
// A fixture whose only tests are [UnityTest]s needs [TestFixture] here:
// NUnit 2.6 looks for its own attributes to find fixtures.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Threading;
using NUnit.Core;
using NUnit.Core.Extensibility;
using UnityEngine.StandIn;
using UnityEngine.TestTools;

namespace Tobrel.Tests.StandIn
{
    [NUnitAddin(Name = "UnityTest coroutines", Description = "Plays [UnityTest] coroutines frame by frame")]
    public sealed class UnityTestAddin : IAddin, ITestCaseBuilder2
    {
        public bool Install(IExtensionHost host)
        {
            IExtensionPoint builders = host.GetExtensionPoint("TestCaseBuilders");
            if (builders == null) return false;
            builders.Install(this);
            return true;
        }

        public bool CanBuildFrom(MethodInfo method)
        {
            return method.IsDefined(typeof(UnityTestAttribute), false);
        }

        public Test BuildFrom(MethodInfo method)
        {
            return BuildFrom(method, null);
        }

        public bool CanBuildFrom(MethodInfo method, Test suite)
        {
            return CanBuildFrom(method);
        }

        public Test BuildFrom(MethodInfo method, Test suite)
        {
            var test = new CoroutineTest(method);
            if (method.GetParameters().Length > 0 || !typeof(IEnumerator).IsAssignableFrom(method.ReturnType))
            {
                test.RunState = RunState.NotRunnable;
                test.IgnoreReason = "a [UnityTest] takes no arguments and returns IEnumerator";
                return test;
            }
            NUnitFramework.ApplyCommonAttributes(method, test);
            return test;
        }
    }

    /// <summary>A [UnityTest]: NUnit calls the method, which returns the coroutine, and this
    /// plays it to its end.</summary>
    public sealed class CoroutineTest : NUnitTestMethod
    {
        public CoroutineTest(MethodInfo method) : base(method)
        {
        }

        protected override object RunTestMethod()
        {
            Frames.Play((IEnumerator)base.RunTestMethod());
            return null;
        }
    }

    /// <summary>The frame driving: the stand-in's player loop, paced as a player at about 200
    /// frames a second, so that a coroutine waiting for the camera does not spin.</summary>
    public static class Frames
    {
        public const double FrameSeconds = 1.0 / 200;
        private static bool playing_;

        /// <summary>Plays `routine` to its end; returns the frames that passed.</summary>
        public static int Play(IEnumerator routine)
        {
            StartPlay();
            int frames = 0;
            var clock = Stopwatch.StartNew();
            var stack = new Stack<IEnumerator>();
            stack.Push(routine);
            while (stack.Count > 0)
            {
                IEnumerator top = stack.Peek();
                if (!top.MoveNext())
                {
                    stack.Pop();
                    continue;
                }
                object step = top.Current;
                if (step is IEnumerator)
                {
                    stack.Push((IEnumerator)step);
                    continue;
                }
                if (step != null)
                    throw new NotSupportedException("the stand-in lets frames pass for `yield return null` and nested " +
                                                    "IEnumerators only, not for " + step.GetType().Name);
                Player.EndFrame();
                ++frames;
                double due = frames * FrameSeconds - clock.Elapsed.TotalSeconds;
                if (due > 0) Thread.Sleep(TimeSpan.FromSeconds(due));
                Player.BeginFrame(FrameSeconds);
            }
            return frames;
        }

        private static void StartPlay()
        {
            if (playing_) return;
            playing_ = true;
            string package = Environment.GetEnvironmentVariable("TOBREL_TEST_PACKAGE");
            if (!string.IsNullOrEmpty(package))
            {
                Project.Mount("Packages/com.tobrel.unitytobrel", package);
                foreach (string sample in Directory.GetDirectories(Path.Combine(package, "Samples~")))
                    Project.Mount("Assets/Samples/UnityTobrel/" + Path.GetFileName(sample), sample);
            }
            Player.BeginPlay(AppDomain.CurrentDomain.GetAssemblies()
                                 .Where(a => a.GetReferencedAssemblies().Any(r => r.Name == "UnityEngine"))
                                 .ToArray());
        }
    }
}
