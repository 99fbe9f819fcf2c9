#!/usr/bin/env python3
"""Packs a folder the same way every time (names sorted, fixed times and
owners, modes 0644 or 0755):

  pack.py tgz OUT.tgz FOLDER   an npm package tarball: FOLDER's files under package/
  pack.py zip OUT.zip FOLDER   a zip with FOLDER's files under FOLDER's name/
"""
import gzip
import io
import os
import stat
import sys
import tarfile
import zipfile

# The time npm gives every file of a package it packs.
NPM_TIME = 499162500


def files(folder):
    found = []
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            if os.path.islink(path) or not os.path.isfile(path):
                raise SystemExit("pack: %s is not a regular file" % path)
            found.append((os.path.relpath(path, folder).replace(os.sep, "/"), path))
    return found


def mode(path):
    return 0o755 if os.stat(path).st_mode & stat.S_IXUSR else 0o644


def pack_tgz(out, folder):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for rel, path in files(folder):
            info = tarfile.TarInfo("package/" + rel)
            info.size = os.path.getsize(path)
            info.mtime = NPM_TIME
            info.mode = mode(path)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            with open(path, "rb") as f:
                tar.addfile(info, f)
    with open(out, "wb") as f, gzip.GzipFile(fileobj=f, mode="wb", mtime=0, filename="") as z:
        z.write(raw.getvalue())


def pack_zip(out, folder):
    top = os.path.basename(os.path.normpath(folder))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for rel, path in files(folder):
            info = zipfile.ZipInfo(top + "/" + rel, date_time=(1985, 10, 26, 8, 15, 0))
            info.external_attr = (stat.S_IFREG | mode(path)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read())


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("tgz", "zip"):
        raise SystemExit(__doc__)
    kind, out, folder = sys.argv[1:]
    (pack_tgz if kind == "tgz" else pack_zip)(out, folder)


if __name__ == "__main__":
    main()
