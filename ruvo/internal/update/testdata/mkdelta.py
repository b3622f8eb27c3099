#!/usr/bin/env python3
"""Writes delta updates for tests.

  mkdelta.py patch OLD NEW OUT          bsdiff OLD NEW, rewritten as a patch block
  mkdelta.py delta FROM TO OLDDIR NEWDIR OUT
      a delta file that builds NEWDIR from OLDDIR: unchanged files are
      copies, changed files bsdiff patches, new files stored contents.
"""
import bz2, hashlib, json, os, subprocess, sys, tempfile, zlib


def uvarint(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def zigzag(v):
    return (v << 1) ^ (v >> 63) if v >= 0 else ((-v) << 1) - 1


def raw_deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def offtin(b):
    v = int.from_bytes(b[:7] + bytes([b[7] & 0x7F]), "little")
    return -v if b[7] & 0x80 else v


def bsdiff_block(old, new):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "p")
        subprocess.run(["bsdiff", old, new, p], check=True)
        raw = open(p, "rb").read()
    assert raw[:8] == b"BSDIFF40"
    clen, dlen = offtin(raw[8:16]), offtin(raw[16:24])
    ctrl = bz2.decompress(raw[32:32 + clen])
    diff = bz2.decompress(raw[32 + clen:32 + clen + dlen])
    extra = bz2.decompress(raw[32 + clen + dlen:])
    triples = bytearray()
    n = len(ctrl) // 24
    for i in range(n):
        x, y, z = (offtin(ctrl[i * 24 + k * 8:i * 24 + k * 8 + 8]) for k in range(3))
        triples += uvarint(x) + uvarint(y) + uvarint(zigzag(z))
    c, dd, e = raw_deflate(bytes(triples)), raw_deflate(diff), raw_deflate(extra)
    return uvarint(n) + uvarint(len(c)) + uvarint(len(dd)) + c + dd + e


def delta(frm, to, old_dir, new_dir):
    entries, payload = [], bytearray()
    for root, dirs, files in os.walk(new_dir):
        dirs.sort()
        rel_root = os.path.relpath(root, new_dir)
        for name in sorted(dirs + files):
            full = os.path.join(root, name)
            rel = name if rel_root == "." else rel_root + "/" + name
            if os.path.islink(full):
                entries.append({"path": rel, "link": os.readlink(full)})
            elif os.path.isdir(full):
                entries.append({"path": rel, "dir": True})
            else:
                data = open(full, "rb").read()
                e = {"path": rel, "mode": os.stat(full).st_mode & 0o777, "size": len(data),
                     "sha256": hashlib.sha256(data).hexdigest()}
                old = os.path.join(old_dir, rel)
                if os.path.isfile(old) and not os.path.islink(old):
                    e["from"] = rel
                    if open(old, "rb").read() != data:
                        block = bsdiff_block(old, full)
                        e["data"] = len(block)
                        payload += block
                else:
                    block = raw_deflate(data)
                    e["data"] = len(block)
                    payload += block
                entries.append(e)
    index = raw_deflate(json.dumps({"from": frm, "version": to, "entries": entries}).encode())
    return b"ruvo delta 1\n" + uvarint(len(index)) + index + bytes(payload)


if __name__ == "__main__":
    if sys.argv[1] == "patch":
        open(sys.argv[4], "wb").write(bsdiff_block(sys.argv[2], sys.argv[3]))
    else:
        open(sys.argv[6], "wb").write(delta(*sys.argv[2:6]))
