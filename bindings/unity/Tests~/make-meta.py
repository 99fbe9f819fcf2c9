#!/usr/bin/env python3
"""Writes the Unity .meta files of the package: folders, scripts, assembly
definitions, text assets and the native plug-ins with their platform import
settings. GUIDs are derived from the package path, so running it again
gives the same files. Usage: Tests~/make-meta.py (from any folder)."""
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

# The library's file on each platform, and where its build goes in the package.
PLUGINS = {
    "Runtime/Plugins/Linux/x86_64/libUnityTobrel.so": dict(
        editor=1, editor_cpu="x86_64", editor_os="Linux", linux=1, linux_cpu="x86_64"),
    "Runtime/Plugins/Windows/x86_64/UnityTobrel.dll": dict(
        editor=1, editor_cpu="x86_64", editor_os="Windows", win64=1, win64_cpu="x86_64"),
    "Runtime/Plugins/Windows/x86/UnityTobrel.dll": dict(
        editor=0, editor_cpu="x86", editor_os="Windows", win=1, win_cpu="x86"),
    "Runtime/Plugins/macOS/UnityTobrel.bundle": dict(
        editor=1, editor_cpu="AnyCPU", editor_os="OSX", osx=1, osx_cpu="AnyCPU"),
}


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
    if path in PLUGINS:
        return plugin_meta(path, PLUGINS[path])
    if os.path.isdir(full):
        return FOLDER.format(guid=guid(path))
    if path.endswith(".cs"):
        return SCRIPT.format(guid=guid(path))
    if path.endswith(".asmdef"):
        return SIMPLE.format(guid=guid(path), importer="AssemblyDefinitionImporter")
    if path.endswith((".json", ".md", ".txt")):
        return SIMPLE.format(guid=guid(path), importer="TextScriptImporter")
    return SIMPLE.format(guid=guid(path), importer="DefaultImporter")


def assets():
    """Every asset Unity imports: all but hidden entries and folders ending in ~."""
    found = set(PLUGINS)
    for path in PLUGINS:
        parts = path.split("/")
        for i in range(1, len(parts)):
            found.add("/".join(parts[:i]))
    for dirpath, dirnames, filenames in os.walk(ROOT):
        dirnames[:] = [d for d in dirnames if not d.endswith("~") and not d.startswith(".")
                       and not d.endswith(".bundle")]
        rel = os.path.relpath(dirpath, ROOT)
        if rel != ".":
            found.add(rel)
        for name in filenames:
            if name.endswith(".meta") or name.startswith("."):
                continue
            found.add(os.path.normpath(os.path.join(rel, name)))
    return sorted(found)


def main():
    for path in PLUGINS:
        os.makedirs(os.path.join(ROOT, os.path.dirname(path)), exist_ok=True)
    for path in assets():
        with open(os.path.join(ROOT, path + ".meta"), "w") as f:
            f.write(meta_for(path))


if __name__ == "__main__":
    main()
