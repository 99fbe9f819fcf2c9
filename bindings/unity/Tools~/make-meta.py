#!/usr/bin/env python3
"""Writes the Unity .meta files of the package: folders, scripts, assembly
definitions, text assets, the sample's files (which Unity copies with their
.meta files when a user imports the sample) and the native plug-ins that are
installed (install-plugin.sh), with their platform import settings; and
removes every .meta whose asset is gone, so that Unity never meets an
orphan. GUIDs are derived from the package path, so running it again gives
the same files. Usage: Tools~/make-meta.py (from any folder)."""
import hashlib
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "com.tobrel.unitytobrel"

FOLDER = """fileFormatVersion: 2
guid: {guid}
folderAsset: yes
DefaultImporter:
  externalObjects: {{}}
  userData: 
  assetBundleName: 
  assetBundleVariant: 
"""

SCRIPT = """fileFormatVersion: 2
guid: {guid}
MonoImporter:
  externalObjects: {{}}
  serializedVersion: 2
  defaultReferences: []
  executionOrder: 0
  icon: {{instanceID: 0}}
  userData: 
  assetBundleName: 
  assetBundleVariant: 
"""

SIMPLE = """fileFormatVersion: 2
guid: {guid}
{importer}:
  externalObjects: {{}}
  userData: 
  assetBundleName: 
  assetBundleVariant: 
"""

# Unity's platform keys: (first-key, platform) -> enabled, settings
PLUGIN = """fileFormatVersion: 2
guid: {guid}
PluginImporter:
  externalObjects: {{}}
  serializedVersion: 2
  iconMap: {{}}
  executionOrder: {{}}
  defineConstraints: []
  isPreloaded: 0
  isOverridable: 0
  isExplicitlyReferenced: 0
  validateReferences: 1
  platformData:
  - first:
      : Any
    second:
      enabled: 0
      settings:
        Exclude Editor: {exclude_editor}
        Exclude Linux64: {exclude_linux}
        Exclude OSXUniversal: {exclude_osx}
        Exclude Win: {exclude_win}
        Exclude Win64: {exclude_win64}
  - first:
      Any: 
    second:
      enabled: 0
      settings: {{}}
  - first:
      Editor: Editor
    second:
      enabled: {editor}
      settings:
        CPU: {editor_cpu}
        DefaultValueInitialized: true
        OS: {editor_os}
  - first:
      Standalone: Linux64
    second:
      enabled: {linux}
      settings:
        CPU: {linux_cpu}
  - first:
      Standalone: OSXUniversal
    second:
      enabled: {osx}
      settings:
        CPU: {osx_cpu}
  - first:
      Standalone: Win
    second:
      enabled: {win}
      settings:
        CPU: {win_cpu}
  - first:
      Standalone: Win64
    second:
      enabled: {win64}
      settings:
        CPU: {win64_cpu}
  userData: 
  assetBundleName: 
  assetBundleVariant: 
"""

# Where each platform's build goes in the package: any library file there is
# a native plug-in of that platform.
PLUGIN_FOLDERS = {
    "Runtime/Plugins/Linux/x86_64/": (".so", dict(
        editor=1, editor_cpu="x86_64", editor_os="Linux", linux=1, linux_cpu="x86_64")),
    "Runtime/Plugins/Windows/x86_64/": (".dll", dict(
        editor=1, editor_cpu="x86_64", editor_os="Windows", win64=1, win64_cpu="x86_64")),
    "Runtime/Plugins/Windows/x86/": (".dll", dict(
        editor=0, editor_cpu="x86", editor_os="Windows", win=1, win_cpu="x86")),
}


def plugin_settings(path):
    for folder, (suffix, settings) in PLUGIN_FOLDERS.items():
        if path.startswith(folder) and path.endswith(suffix):
            return settings
    return None


def guid(path):
    return hashlib.md5((PACKAGE + "/" + path).encode()).hexdigest()


def plugin_meta(path, settings):
    values = dict(editor=0, editor_cpu="AnyCPU", editor_os="AnyOS", linux=0, linux_cpu="None",
                  osx=0, osx_cpu="None", win=0, win_cpu="None", win64=0, win64_cpu="None")
    values.update(settings)
    for key, platform in (("editor", "editor"), ("linux", "linux"), ("osx", "osx"),
                          ("win", "win"), ("win64", "win64")):
        values["exclude_" + key] = 0 if values[platform] else 1
    return PLUGIN.format(guid=guid(path), **values)


def meta_for(path):
    full = os.path.join(ROOT, path)
    settings = plugin_settings(path)
    if settings is not None:
        return plugin_meta(path, settings)
    if os.path.isdir(full):
        return FOLDER.format(guid=guid(path))
    if path.endswith(".cs"):
        return SCRIPT.format(guid=guid(path))
    if path.endswith(".asmdef"):
        return SIMPLE.format(guid=guid(path), importer="AssemblyDefinitionImporter")
    if path.endswith(".shader"):
        return SIMPLE.format(guid=guid(path), importer="ShaderImporter")
    if path.endswith((".json", ".md", ".txt", ".bytes")):
        return SIMPLE.format(guid=guid(path), importer="TextScriptImporter")
    return SIMPLE.format(guid=guid(path), importer="DefaultImporter")


def imported(rel):
    """Whether Unity imports this folder's contents: not hidden, not ending in ~
    (except the samples, whose folders are imported when a user adds them)."""
    parts = rel.split("/")
    for i, part in enumerate(parts):
        if part.startswith(".") or part.endswith(".bundle"):
            return False
        if part.endswith("~") and not (i == 0 and part == "Samples~" and len(parts) > 2):
            return False
    return True


def assets():
    """Every asset Unity imports, and the .meta files found beside them."""
    found, metas = set(), set()
    for dirpath, dirnames, filenames in os.walk(ROOT):
        rel = os.path.relpath(dirpath, ROOT).replace(os.sep, "/")
        rel = "" if rel == "." else rel
        if rel and imported(rel):
            found.add(rel)
        for name in filenames:
            path = rel + "/" + name if rel else name
            if name.endswith(".meta"):
                metas.add(path)
            elif imported(path):
                found.add(path)
    return sorted(found), metas


def main():
    found, metas = assets()
    for path in found:
        with open(os.path.join(ROOT, path + ".meta"), "w") as f:
            f.write(meta_for(path))
    for meta in metas:
        if meta[:-len(".meta")] not in found:
            os.remove(os.path.join(ROOT, meta))


if __name__ == "__main__":
    main()
