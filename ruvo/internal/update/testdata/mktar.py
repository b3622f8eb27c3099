#!/usr/bin/env python3
"""Writes hostile update archives with tarfile: mktar.py KIND OUT."""
import io, sys, tarfile


def add(tf, name, kind=tarfile.REGTYPE, data=b"", link=""):
    ti = tarfile.TarInfo(name)
    ti.type = kind
    ti.linkname = link
    ti.size = len(data) if kind == tarfile.REGTYPE else 0
    ti.mode = 0o644
    tf.addfile(ti, io.BytesIO(data) if kind == tarfile.REGTYPE else None)


KINDS = {
    "dotdot": lambda tf: add(tf, "X.app/../../x", data=b"escaped"),
    "absolute": lambda tf: add(tf, "/tmp/x", data=b"escaped"),
    "chain": lambda tf: (add(tf, "a", tarfile.SYMTYPE, link="."),
                         add(tf, "a/b", tarfile.SYMTYPE, link="../x"),
                         add(tf, "a/b/f", data=b"escaped")),
    "deepchain": lambda tf: (add(tf, "d/e", tarfile.SYMTYPE, link=".."),
                             add(tf, "d/e/f", tarfile.SYMTYPE, link="../x"),
                             add(tf, "d/e/f/g", data=b"escaped")),
    "hardlink": lambda tf: (add(tf, "f", data=b"x"), add(tf, "h", tarfile.LNKTYPE, link="f")),
    "chardev": lambda tf: add(tf, "null", tarfile.CHRTYPE),
    "blockdev": lambda tf: add(tf, "sda", tarfile.BLKTYPE),
    "longname": lambda tf: add(tf, "X.app/" + "n" * 150 + "/../../../x", data=b"escaped"),
}

with tarfile.open(sys.argv[2], "w:gz", format=tarfile.PAX_FORMAT) as tf:
    KINDS[sys.argv[1]](tf)
