#!/usr/bin/env python3
"""Writes the release's "Third Party Notices.md" from the records of what the
builds built (the Windows stacks' and the Linux OpenCV's
share/unitytobrel/packages/<name>/) and, for what comes from the build
machine (MinGW's and GCC's runtime, zlib's static library on Linux), from
dpkg. Fails, naming them, when a shipped library file belongs to no record.

  notices.py OUT --folder NAME DIST_DIR RECORDS_DIR [--folder ...]

NAME is how the notices call the plug-in folder (e.g. "windows-x86_64"),
DIST_DIR the folder as it ships, RECORDS_DIR the packages folder of the
records it was built against."""
import argparse
import os
import re
import subprocess
import sys

PROJECT = "UnityTobrel"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Our patches, which the release carries in sources/patches/.
PATCHES = os.path.join(ROOT, "scripts", "windows", "patches")

# Licence texts a user's machine may lack, by licence name.
COMMON_LICENCES = {
    "LGPL-2.1-or-later": "/usr/share/common-licenses/LGPL-2.1",
    "Apache-2.0": "/usr/share/common-licenses/Apache-2.0",
    "GPL-3.0-or-later WITH GCC-exception-3.1": "/usr/share/common-licenses/GPL-3",
}
GCC_EXCEPTION_COPYRIGHT = "/usr/share/doc/gcc-mingw-w64-base/copyright"

# MinGW runtime folders where scripts/windows/dist.sh finds the DLLs that
# are not the stack's.
MINGW_DIRS = ["/usr/lib/gcc/{triple}/12-posix", "/usr/{triple}/lib"]

# What the project's own library links in from the build machine, beside the
# stack's OpenCV: (what, a file of it, licence).
LINKED_IN = {
    "windows": [("GCC's C++ runtime (libstdc++) and libgcc, linked in", "libstdc++.a",
                 "GPL-3.0-or-later WITH GCC-exception-3.1")],
    "linux": [("GCC's C++ runtime (libstdc++) and libgcc, linked in", "libstdc++.a",
               "GPL-3.0-or-later WITH GCC-exception-3.1"),
              ("zlib, linked in (OpenCV's core uses it)", "libz.a", "Zlib")],
}
RUNTIME_LICENCES = {
    "libwinpthread-1.dll": "MIT AND BSD-3-Clause",
    "libgcc_s_seh-1.dll": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "libgcc_s_dw2-1.dll": "GPL-3.0-or-later WITH GCC-exception-3.1",
}


def fail(message):
    sys.stderr.write("notices: %s\n" % message)
    sys.exit(1)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class Record:
    """A package the stack built: share/unitytobrel/packages/<name>/."""

    def __init__(self, folder):
        self.folder = folder
        fields = {}
        for line in read(os.path.join(folder, "package")).splitlines():
            key, _, value = line.partition(" ")
            fields[key] = value.strip()
        self.name = fields["name"]
        self.licence = fields["licence"]
        self.dependencies = fields.get("dependencies", "").split()
        self.source = fields.get("source")
        self.version = fields.get("version")
        self.pinned = fields.get("pinned")
        self.files = read(os.path.join(folder, "files.txt")).split()
        self.texts = sorted(n for n in os.listdir(folder) if n not in ("package", "files.txt"))

    def key(self):
        return ("record", self.name, self.version)


class Installed:
    """A Debian package of the build machine."""

    def __init__(self, path, what, licence):
        owner = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True)
        if owner.returncode != 0:
            real = os.path.realpath(path)
            owner = subprocess.run(["dpkg", "-S", real], capture_output=True, text=True)
        if owner.returncode != 0:
            fail("no Debian package owns %s" % path)
        self.package = owner.stdout.split(":")[0]
        query = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\n${source:Package}\n${source:Version}",
                                self.package], capture_output=True, text=True, check=True).stdout.split("\n")
        self.version, self.source, self.source_version = query[0], query[1], query[2]
        self.what = what
        self.licence = licence
        self.copyright = self.find_copyright()

    def find_copyright(self):
        own = "/usr/share/doc/%s/copyright" % self.package
        if os.path.exists(own):
            return own
        # A package of the same source that has it (mingw-w64-*-dev: -common).
        listing = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${source:Package}\n"],
                                 capture_output=True, text=True, check=True).stdout
        for line in listing.splitlines():
            name, _, source = line.partition(" ")
            path = "/usr/share/doc/%s/copyright" % name
            if source == self.source and os.path.exists(path):
                return path
        fail("no copyright file for %s" % self.package)

    def key(self):
        return ("installed", self.package, self.version)


def load_records(folder):
    if not os.path.isdir(folder):
        fail("no records in %s" % folder)
    records = {}
    for name in sorted(os.listdir(folder)):
        records[name] = Record(os.path.join(folder, name))
    return records


def with_static_dependencies(records, name):
    """NAME and the static libraries it was built on (the packages that
    install no DLL of their own), which its files may hold."""
    found, todo = [], [name]
    while todo:
        current = todo.pop(0)
        if current in found or current not in records:
            continue
        found.append(current)
        for dep in records[current].dependencies:
            if not any(f.endswith(".dll") for f in records[dep].files):
                todo.append(dep)
    return found


def library_files(dist):
    for dirpath, _, filenames in os.walk(dist):
        for name in sorted(filenames):
            if name.endswith((".dll", ".so")):
                yield os.path.relpath(os.path.join(dirpath, name), dist)


def compiler_file(platform, triple, name):
    compiler = "%s-g++-posix" % triple if platform == "windows" else "c++"
    out = subprocess.run([compiler, "-print-file-name=" + name], capture_output=True, text=True, check=True)
    return os.path.realpath(out.stdout.strip())


def folder_contents(name, dist, records):
    """{shipped file: [component, ...]}; fails on a file of no component."""
    platform = "windows" if name.startswith("windows") else "linux"
    arch = name.split("-", 1)[1]
    triple = ("i686" if arch in ("i686", "x86") else "x86_64") + "-w64-mingw32"
    by_file = {}
    for record in records.values():
        for f in record.files:
            by_file.setdefault(os.path.basename(f).lower(), record.name)
    contents, missing = {}, []
    for rel in library_files(dist):
        base = os.path.basename(rel)
        if base in ("UnityTobrel.dll", "libUnityTobrel.so"):
            parts = [PROJECT]
            if "opencv" in records:
                parts += [records[n] for n in with_static_dependencies(records, "opencv")]
            for what, file, licence in LINKED_IN[platform]:
                parts.append(Installed(compiler_file(platform, triple, file), what, licence))
            contents[rel] = parts
        elif base.lower() in by_file:
            contents[rel] = [records[n] for n in with_static_dependencies(records, by_file[base.lower()])]
        elif platform == "windows" and base in RUNTIME_LICENCES:
            path = next((os.path.join(d.format(triple=triple), base) for d in MINGW_DIRS
                         if os.path.exists(os.path.join(d.format(triple=triple), base))), None)
            if path is None:
                missing.append(rel)
                continue
            contents[rel] = [Installed(path, "MinGW-w64's runtime DLL " + base, RUNTIME_LICENCES[base])]
        else:
            missing.append(rel)
    if missing:
        fail("%s ships files no record names: %s" % (name, ", ".join(missing)))
    return contents


def title(part):
    if isinstance(part, Record):
        return part.name
    return "%s (%s)" % (part.what, part.package)


def text_block(heading, text, printed, out):
    """A copyright or licence text, or where it stands when an earlier
    component has the same."""
    text = text.rstrip()
    if text in printed:
        out.append("%s: the same as %s's above.\n" % (heading, printed[text]))
        return
    out.append("#### %s\n" % heading)
    out.append("```text\n%s\n```\n" % text)


def describe(part, files, out, printed):
    if isinstance(part, Record):
        out.append("### %s\n" % part.name)
        out.append("- Licence: %s" % part.licence)
        if part.source:
            out.append("- Built from Debian's source package `%s` version `%s`" % (part.source, part.version))
            if part.pinned and part.pinned != part.version:
                out.append("  (the build's pinned revision `%s` was no longer served; this is the newest "
                           "served revision of the same upstream version)" % part.pinned)
        else:
            out.append("- Built from this project's own sources (`sources/%s/`)" % part.name)
        out.append("- In: %s" % ", ".join("`%s`" % f for f in files))
        if part.licence.startswith("LGPL"):
            patches = ("with this project's patches in `sources/patches/%s/`" % part.source
                       if os.path.isdir(os.path.join(PATCHES, part.source)) else "without patches of this project")
            out.append("- Corresponding source: Debian's source package `%s` version `%s` (`apt-get source "
                       "%s=%s` on Debian, or Debian's snapshot archive), %s, built by the recipe in "
                       "`sources/build/`. These libraries are separate DLLs: you may replace them with your "
                       "own build of the same version."
                       % (part.source, part.version, part.source, part.version, patches))
        out.append("")
        for text in part.texts:
            content = read(os.path.join(part.folder, text))
            text_block("%s: %s" % (part.name, "Debian's copyright file" if text == "debian-copyright" else text),
                       content, printed, out)
            printed.setdefault(content.rstrip(), part.name)
    else:
        out.append("### %s\n" % title(part))
        out.append("- Licence: %s" % part.licence)
        out.append("- From the build machine's Debian package `%s` version `%s` (source `%s` `%s`)"
                   % (part.package, part.version, part.source, part.source_version))
        out.append("- In: %s\n" % ", ".join("`%s`" % f for f in files))
        content = read(part.copyright)
        text_block("Copyright (%s)" % part.package, content, printed, out)
        printed.setdefault(content.rstrip(), part.package)


def licence_texts(licences, out):
    for licence in sorted(licences):
        if licence not in COMMON_LICENCES:
            continue
        out.append("### %s\n" % licence)
        out.append("```text\n%s\n```\n" % read(COMMON_LICENCES[licence]).rstrip())
        if "GCC-exception" in licence:
            text = read(GCC_EXCEPTION_COPYRIGHT)
            start = text.find("GCC RUNTIME LIBRARY EXCEPTION")
            end = text.find("\n\n\n", start)
            if start < 0:
                fail("no runtime library exception in %s" % GCC_EXCEPTION_COPYRIGHT)
            out.append("#### GCC Runtime Library Exception\n")
            out.append("```text\n%s\n```\n" % text[start:end if end > 0 else None].rstrip())


def sources_readme(folders, shipped, out_path):
    """sources/README.md: what each folder was built from."""
    out = ["# Sources\n",
           "The plug-in folders were built from these Debian source packages (with Debian's patches) and "
           "this project's patches (`patches/<source package>/`, applied in name order after Debian's) "
           "by the scripts in `build/` (`build/windows/stack.sh` for Windows, `build/linux/opencv.sh` for "
           "the Linux OpenCV). A Debian machine with a deb-src entry gets a package with `apt-get source "
           "NAME=VERSION`; Debian's snapshot archive keeps every version.\n"]
    for name, _, records_dir in folders:
        out.append("## %s\n" % name)
        out.append("| Component | Licence | Debian source | Version |")
        out.append("|---|---|---|---|")
        for record in load_records(records_dir).values():
            if record.name not in shipped[name]:
                continue
            out.append("| %s | %s | %s | %s |" % (record.name, record.licence, record.source or "(this project)",
                                                   record.version or "-"))
        out.append("")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--sources", help="also write the sources folder's README.md here")
    parser.add_argument("--folder", nargs=3, action="append", required=True,
                        metavar=("NAME", "DIST_DIR", "RECORDS_DIR"))
    args = parser.parse_args()

    parts, where, licences, shipped = {}, {}, set(), {}
    table = []
    for name, dist, records_dir in args.folder:
        contents = folder_contents(name, dist, load_records(records_dir))
        shipped[name] = {c.name for components in contents.values() for c in components if isinstance(c, Record)}
        for rel, components in sorted(contents.items()):
            table.append("| `%s/%s` | %s |" % (name, rel, ", ".join(
                c if isinstance(c, str) else title(c) for c in components)))
            for c in components:
                if isinstance(c, str):
                    continue
                parts.setdefault(c.key(), c)
                where.setdefault(c.key(), []).append("%s/%s" % (name, rel))
                licences.update(re.split(r" AND |,", c.licence))
                licences.add(c.licence)

    out = ["# Third Party Notices\n",
           "%s's own code is under the MIT licence (`LICENSE.md`). Its plug-in folders also ship, or link in, "
           "the components below: for each its licence, where it came from, its copyright and licence "
           "files, and for the LGPL libraries where their corresponding source is. The full texts of the "
           "longer licences they name follow at the end.\n" % PROJECT,
           "## Files\n", "| File | Components |", "|---|---|"] + table + ["", "## Components\n"]
    printed = {}
    for key in sorted(parts, key=lambda k: (title(parts[k]).lower(), k)):
        describe(parts[key], where[key], out, printed)
    out.append("## Licence texts\n")
    licence_texts(licences, out)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    if args.sources:
        sources_readme(args.folder, shipped, args.sources)


if __name__ == "__main__":
    main()
