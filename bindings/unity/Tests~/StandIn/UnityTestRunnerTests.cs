// The coroutine runner itself, through NUnit's own machinery: every
// [UnityTest] of the assembly is built as a coroutine test, and sample
// coroutines run as NUnit runs a fixture show that a failed assertion after a
// yield fails, that frames pass one per yield with the coroutine resuming
// between Update and LateUpdate, and that [SetUp] and [TearDown] run around.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using NUnit.Core;
using NUnit.Core.Builders;
using NUnit.Core.Filters;
using NUnit.Framework;
using UnityEngine.TestTools;
using U = UnityEngine;

namespace Tobrel.Tests.StandIn
{
    [TestFixture]
    public class UnityTestRunnerTests
    {
        [Test]
        public static void EveryUnityTestIsBuiltAsACoroutineTest()
        {
            var methods = typeof(UnityTestRunnerTests).Assembly.GetTypes().Where(t => t.IsPublic || t.IsNestedPublic)
                .SelectMany(t => t.GetMethods()).Where(m => m.IsDefined(typeof(UnityTestAttribute), false)).ToList();
            Check.True(methods.Count > 0, "the assembly has [UnityTest]s");
            foreach (MethodInfo method in methods)
            {
                // As nunit-console builds the method's fixture.
                var fixture = (TestSuite)new NUnitTestFixtureBuilder().BuildFrom(method.DeclaringType);
                NUnit.Core.Test test = fixture.Tests.Cast<NUnit.Core.Test>().FirstOrDefault(t => t.TestName.Name == method.Name);
                string name = method.DeclaringType.Name + "." + method.Name;
                Check.True(test is CoroutineTest, name + " is a coroutine test");
                Check.Equal(RunState.Runnable, test.RunState, name + " can run");
            }
        }

        // The samples record what ran, in order.
        private static readonly List<string> Log = new List<string>();

        // Logs each Update and LateUpdate with the frame, counted from the set-up's.
        private sealed class Counter : U.MonoBehaviour
        {
            public int First;
            private void Update() { Log.Add("update " + (U.Time.frameCount - First)); }
            private void LateUpdate() { Log.Add("late " + (U.Time.frameCount - First)); }
        }

        private sealed class Samples
        {
            private Counter counter_;

            [SetUp]
            public void Begin()
            {
                Log.Add("set up");
                counter_ = new U.GameObject("Counter").AddComponent<Counter>();
                counter_.First = U.Time.frameCount;
            }

            [TearDown]
            public void End()
            {
                Log.Add("tear down");
                U.Object.DestroyImmediate(counter_.gameObject);
            }

            [UnityTest]
            public IEnumerator FailsAfterAYield()
            {
                yield return null;
                Log.Add("after the yield");
                Assert.Fail("the check after the yield");
            }

            [UnityTest]
            public IEnumerator ResumesBetweenUpdateAndLateUpdate()
            {
                for (int frame = 1; frame <= 2; ++frame)
                {
                    yield return null;
                    Log.Add("resume " + (U.Time.frameCount - counter_.First));
                }
                yield return Nested();
                Log.Add("after the nested " + (U.Time.frameCount - counter_.First));
            }

            private IEnumerator Nested()
            {
                yield return null;
                yield return null;
            }

            [UnityTest]
            public IEnumerator YieldsWhatTheStandInDoesNotPlay()
            {
                yield return new object();
            }

            [UnityTest]
            public IEnumerator Ignored()
            {
                yield return null;
                Assert.Ignore("not here");
            }
        }

        private static TestResult RunSample(string name)
        {
            Log.Clear();
            var fixture = (TestSuite)new NUnitTestFixtureBuilder().BuildFrom(typeof(Samples));
            var test = fixture.Tests.Cast<NUnit.Core.Test>().Single(t => t.TestName.Name == name);
            TestResult suite = fixture.Run(NullListener.NULL, new NameFilter(test.TestName));
            return suite.Results.Cast<TestResult>().Single(r => r.Name == name);
        }

        private sealed class Case
        {
            public string Name;
            public ResultState State;
            public string Message;
            public string[] Log;
        }

        private static readonly Case[] Cases =
        {
            new Case { Name = "FailsAfterAYield", State = ResultState.Failure, Message = "the check after the yield",
                       Log = new[] { "set up", "late 0", "update 1", "after the yield", "tear down" } },
            // The test starts in a frame's coroutine phase: that frame's LateUpdate,
            // then one frame for each yield, resuming after its Update; the nested
            // coroutine's two frames, and the test goes on in the frame it ends.
            new Case { Name = "ResumesBetweenUpdateAndLateUpdate", State = ResultState.Success,
                       Log = new[] { "set up", "late 0", "update 1", "resume 1", "late 1", "update 2", "resume 2",
                                     "late 2", "update 3", "late 3", "update 4", "after the nested 4", "tear down" } },
            new Case { Name = "YieldsWhatTheStandInDoesNotPlay", State = ResultState.Error,
                       Message = "yield return null` and nested IEnumerators only", Log = new[] { "set up", "tear down" } },
            new Case { Name = "Ignored", State = ResultState.Ignored, Message = "not here",
                       Log = new[] { "set up", "late 0", "update 1", "tear down" } },
        };

        [Test]
        public static void CoroutinesRunFrameByFrameAndFailWhenAStepFails()
        {
            foreach (Case c in Cases)
            {
                TestResult result = RunSample(c.Name);
                Check.Equal(c.State, result.ResultState, c.Name + ": result (" + result.Message + ")");
                if (c.Message != null)
                    Check.True(result.Message != null && result.Message.Contains(c.Message), c.Name + ": message " + result.Message);
                Check.Equal(string.Join(" | ", c.Log), string.Join(" | ", Log), c.Name + ": what ran");
            }
        }
    }
}
