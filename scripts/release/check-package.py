#!/usr/bin/env python3
"""Checks a Unity package unpacked from the release tarball against the
repository's package folder:

  check-package.py PACKAGE_DIR REPOSITORY_PACKAGE_DIR

- the files a user needs are there: the three plug-in folders, the sample,
  README.md, CHANGELOG.md (with the package version's entry), LICENSE.md,
  "Third Party Notices.md", Tools~/sources/;
- every asset Unity imports has its .meta and every .meta its asset; the
  GUIDs are unique and those of the repository's .meta files;
- each native library has a plug-in importer .meta and a line in the
  notices' file table.
Prints each fault and exits 1 when there is one."""
import json
import os
import re
import sys

PLUGIN_FOLDERS = {
    "Runtime/Plugins/Linux/x86_64": ("linux-x86_64", "libUnityTobrel.so"),
    "Runtime/Plugins/Windows/x86_64": ("windows-x86_64", "UnityTobrel.dll"),
    "Runtime/Plugins/Windows/x86": ("windows-x86", "UnityTobrel.dll"),
}
REQUIRED = ["package.json", "README.md", "CHANGELOG.md", "LICENSE.md", "Third Party Notices.md",
            "Tools~/sources/README.md", "Samples~/CameraAndMarkers/CameraAndMarkers.unity",
            "Runtime/Tobrel.UnityTobrel.asmdef"]

faults = []


def fault(message):
    faults.append(message)


def walk(root):
    """Every file and folder below root, relative, with forward slashes."""
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
        for name in dirnames + filenames:
            yield name if rel == "." else rel + "/" + name


def imported(rel):
    """Unity skips hidden entries and those ending in ~; a sample's contents
    (Samples~/NAME/...) are imported when the user imports the sample."""
    parts = rel.split("/")
    for i, part in enumerate(parts):
        if part.startswith("."):
            return False
        if part.endswith("~") and not (i == 0 and part == "Samples~" and len(parts) > 2):
            return False
    return True


def guid_of(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("guid:"):
                return line.split(":", 1)[1].strip()
    return None


def main():
    package, repository = sys.argv[1:3]
    entries = set(walk(package))
    for rel in REQUIRED + ["%s/%s" % (folder, library) for folder, (_, library) in PLUGIN_FOLDERS.items()]:
        if rel not in entries:
            fault("missing: " + rel)

    with open(os.path.join(package, "package.json"), encoding="utf-8") as f:
        version = json.load(f)["version"]
    with open(os.path.join(package, "CHANGELOG.md"), encoding="utf-8") as f:
        if not re.search(r"^## \[%s\] - \d{4}-\d{2}-\d{2}$" % re.escape(version), f.read(), re.M):
            fault("CHANGELOG.md has no entry for version " + version)

    metas = {e for e in entries if e.endswith(".meta")}
    assets = {e for e in entries if not e.endswith(".meta") and imported(e)}
    for asset in sorted(assets):
        if asset + ".meta" not in metas:
            fault("no .meta for " + asset)
    for meta in sorted(metas):
        if imported(meta) and meta[:-5] not in assets:
            fault("orphaned " + meta)
    guids = {}
    for meta in sorted(metas):
        guid = guid_of(os.path.join(package, meta))
        if guid is None:
            fault("no guid in " + meta)
        elif guid in guids:
            fault("%s has the GUID of %s" % (meta, guids[guid]))
        else:
            guids[guid] = meta
    compared = 0
    for rel in walk(repository):
        if rel.endswith(".meta") and rel in metas:
            compared += 1
            if guid_of(os.path.join(repository, rel)) != guid_of(os.path.join(package, rel)):
                fault("%s has another GUID than the repository's" % rel)
    if compared == 0:
        fault("no .meta of the repository found in the package")

    with open(os.path.join(package, "Third Party Notices.md"), encoding="utf-8") as f:
        notices = f.read()
    listed = set(re.findall(r"^\| `([^`]+)` \|", notices, re.M))
    libraries = 0
    for folder, (name, _) in PLUGIN_FOLDERS.items():
        for rel in sorted(e for e in entries if e.startswith(folder + "/") and e.endswith((".dll", ".so"))):
            libraries += 1
            inside = rel[len(folder) + 1:]
            if "%s/%s" % (name, inside) not in listed:
                fault("the notices do not name %s/%s" % (name, inside))
            meta = os.path.join(package, rel + ".meta")
            if os.path.exists(meta):
                with open(meta, encoding="utf-8") as f:
                    if "PluginImporter:" not in f.read():
                        fault(rel + ".meta is no plug-in importer")
    for message in faults:
        sys.stderr.write("package: %s\n" % message)
    if faults:
        sys.exit(1)
    print("package: %d entries, %d .meta files (%d of the repository's, same GUIDs), %d libraries in the notices"
          % (len(entries), len(metas), compared, libraries))


if __name__ == "__main__":
    main()
