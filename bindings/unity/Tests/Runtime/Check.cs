// The checks the package's tests make, as NUnit asserts that NUnit 2.6 (the
// Debian runner scripts/checks/bindings.sh uses) and NUnit 3 (Unity's Test
// Runner) share, each with a message that says what was compared; and the
// fixtures' common base, which clears the virtual cameras after each test.
using System;
using NUnit.Framework;

namespace Tobrel.Tests
{
    public static class Check
    {
        public static void True(bool condition, string what)
        {
            Assert.IsTrue(condition, what);
        }

        public static void Equal<T>(T expected, T actual, string what)
        {
            Assert.AreEqual(expected, actual, what);
        }

        public static void Near(double expected, double actual, double tolerance, string what)
        {
            Assert.AreEqual(expected, actual, tolerance, what);
        }

        public static void AtMost(double limit, double actual, string what)
        {
            Assert.LessOrEqual(actual, limit, what);
        }

        public static void AtLeast(double limit, double actual, string what)
        {
            Assert.GreaterOrEqual(actual, limit, what);
        }

        /// <summary>`action` throws an exception of type E (or derived); returns it.</summary>
        public static E Throws<E>(Action action, string what) where E : Exception
        {
            try
            {
                action();
            }
            catch (E e)
            {
                return e;
            }
            catch (Exception e)
            {
                Assert.Fail(string.Format("{0}: expected {1}, got {2}: {3}", what, typeof(E).Name, e.GetType().Name,
                                          e.Message));
            }
            Assert.Fail(string.Format("{0}: expected {1}, nothing was thrown", what, typeof(E).Name));
            return null;
        }

        public static void Fail(string what)
        {
            Assert.Fail(what);
        }
    }

    /// <summary>The base of every fixture: each test starts with no virtual camera set by an
    /// earlier one.</summary>
    public abstract class PackageFixture
    {
        [TearDown]
        public void ForgetVirtualCameras()
        {
            Context.AfterCase();
        }
    }
}
