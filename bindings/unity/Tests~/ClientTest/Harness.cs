// A small test harness for the console client: cases are methods marked
// [Case], run in the order written, each reported as it ends, then a
// closing line "N passed, M failed". The exit status is 1 when a case failed.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Reflection;

namespace Tobrel.ClientTest
{
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class CaseAttribute : Attribute
    {
    }

    public sealed class CheckFailed : Exception
    {
        public CheckFailed(string message) : base(message)
        {
        }
    }

    public static class Check
    {
        public static void True(bool condition, string what)
        {
            if (!condition) throw new CheckFailed(what);
        }

        public static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new CheckFailed(string.Format("{0}: expected {1}, got {2}", what, expected, actual));
        }

        public static void Near(double expected, double actual, double tolerance, string what)
        {
            if (!(Math.Abs(expected - actual) <= tolerance))
                throw new CheckFailed(string.Format("{0}: expected {1} within {2}, got {3}", what, expected,
                                                    tolerance, actual));
        }

        public static void AtMost(double limit, double actual, string what)
        {
            if (!(actual <= limit))
                throw new CheckFailed(string.Format("{0}: {1} exceeds {2}", what, actual, limit));
        }

        public static void AtLeast(double limit, double actual, string what)
        {
            if (!(actual >= limit))
                throw new CheckFailed(string.Format("{0}: {1} is below {2}", what, actual, limit));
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
                throw new CheckFailed(string.Format("{0}: expected {1}, got {2}: {3}", what, typeof(E).Name,
                                                    e.GetType().Name, e.Message));
            }
            throw new CheckFailed(string.Format("{0}: expected {1}, nothing was thrown", what, typeof(E).Name));
        }
    }

    public static class Runner
    {
        public static int Main(string[] args)
        {
            try
            {
                Context.Initialise(args);
            }
            catch (Exception e)
            {
                Console.Error.WriteLine("client test: " + e.Message);
                return 2;
            }
            string filter = Context.Filter;
            var cases = typeof(Runner).Assembly.GetTypes()
                .Where(t => t.Namespace == typeof(Runner).Namespace)
                .OrderBy(t => t.MetadataToken)
                .SelectMany(t => t.GetMethods(BindingFlags.Public | BindingFlags.Static)
                                  .Where(m => m.GetCustomAttributes(typeof(CaseAttribute), false).Length > 0)
                                  .OrderBy(m => m.MetadataToken))
                .Where(m => filter == null || (m.DeclaringType.Name + "." + m.Name).Contains(filter))
                .ToList();
            int passed = 0, failed = 0;
            foreach (MethodInfo method in cases)
            {
                string name = method.DeclaringType.Name + "." + method.Name;
                var clock = Stopwatch.StartNew();
                try
                {
                    method.Invoke(null, null);
                    ++passed;
                    Console.WriteLine("[ PASS ] {0} ({1} ms)", name, clock.ElapsedMilliseconds);
                }
                catch (TargetInvocationException e)
                {
                    ++failed;
                    Exception inner = e.InnerException;
                    string detail = inner is CheckFailed ? inner.Message : inner.ToString();
                    Console.WriteLine("[ FAIL ] {0} ({1} ms): {2}", name, clock.ElapsedMilliseconds, detail);
                }
                finally
                {
                    Context.AfterCase();
                }
            }
            Console.WriteLine("{0} passed, {1} failed", passed, failed);
            return failed == 0 ? 0 : 1;
        }
    }
}
