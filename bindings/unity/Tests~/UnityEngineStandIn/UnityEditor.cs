// The Editor's asset database as the package's tests use it: assets found by
// the GUID of their .meta file and loaded by their project path. The stand-in
// serves the folders it is given (StandIn.Projects.Mount): the package under
// Packages/NAME, whose folders ending in ~ Unity does not import, and an
// imported sample under Assets/Samples/...; .bytes and .txt files load as
// TextAssets.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;

namespace UnityEditor
{
    public static class AssetDatabase
    {
        public static string GUIDToAssetPath(string guid)
        {
            foreach (var mount in UnityEngine.StandIn.Project.Mounts)
                foreach (string meta in Directory.GetFiles(mount.Value, "*.meta", SearchOption.AllDirectories))
                {
                    string relative = meta.Substring(mount.Value.Length + 1, meta.Length - mount.Value.Length - 6)
                                          .Replace('\\', '/');
                    if (relative.Split('/').Any(part => part.EndsWith("~") || part.StartsWith("."))) continue;
                    if (File.ReadAllLines(meta).Any(line => line.Trim() == "guid: " + guid))
                        return mount.Key + "/" + relative;
                }
            return "";
        }

        public static T LoadAssetAtPath<T>(string assetPath) where T : UnityEngine.Object
        {
            string file = UnityEngine.StandIn.Project.FileOf(assetPath);
            if (file == null || !File.Exists(file) || typeof(T) != typeof(UnityEngine.TextAsset)) return null;
            string extension = Path.GetExtension(file);
            if (extension != ".bytes" && extension != ".txt") return null;
            return (T)(UnityEngine.Object)new UnityEngine.TextAsset(Path.GetFileNameWithoutExtension(file),
                                                                    File.ReadAllBytes(file));
        }
    }
}

namespace UnityEngine.StandIn
{
    /// <summary>The folders the stand-in's asset database serves, by project path.</summary>
    public static class Project
    {
        public static readonly Dictionary<string, string> Mounts = new Dictionary<string, string>();

        public static void Mount(string projectPath, string folder)
        {
            Mounts[projectPath.TrimEnd('/')] = Path.GetFullPath(folder).TrimEnd(Path.DirectorySeparatorChar);
        }

        internal static string FileOf(string assetPath)
        {
            foreach (var mount in Mounts)
                if (assetPath.StartsWith(mount.Key + "/", StringComparison.Ordinal))
                    return Path.Combine(mount.Value, assetPath.Substring(mount.Key.Length + 1)
                                                              .Replace('/', Path.DirectorySeparatorChar));
            return null;
        }
    }
}
