#!/usr/bin/env python3
"""Writes the seed archives of the archive_extract target into corpus/archive_extract/.

Small ones only (a few hundred bytes each): plain and compressed tars, zips, and the
hostile shapes a downloaded release archive could take. Run again after changing it;
the output is committed.
"""
import gzip
import io
import os
import stat
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "archive_extract")
MTIME = 1700000000  # fixed, so the files do not change from run to run


def tar_bytes(members, mode="w"):
    """members: (name, kind, payload) with kind file, dir, symlink, hardlink, chardev, fifo."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode=mode, format=tarfile.GNU_FORMAT) as tar:
        for name, kind, payload in members:
            info = tarfile.TarInfo(name)
            info.mtime = MTIME
            info.mode = 0o755 if kind != "file" else 0o644
            data = None
            if kind == "file":
                data = payload.encode()
                info.size = len(data)
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = payload
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = payload
            elif kind == "chardev":
                info.type = tarfile.CHRTYPE
                info.devmajor, info.devminor = 1, 3
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    # tarfile pads to a 10 KB record; the end-of-archive mark needs only two blocks.
    body = buffer.getvalue().rstrip(b"\0")
    return body + b"\0" * (-len(body) % 512 + 1024)


def zip_bytes(members, method=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=method) as archive:
        for name, kind, payload in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = method
            if kind == "dir":
                info.external_attr = (stat.S_IFDIR | 0o755) << 16
                archive.writestr(info, b"")
            elif kind == "symlink":
                info.create_system = 3
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                archive.writestr(info, payload)
            else:
                info.create_system = 3
                info.external_attr = (stat.S_IFREG | 0o755) << 16
                archive.writestr(info, payload)
    return buffer.getvalue()


def gnu_size_field(tar, size_octal):
    """The first header's size field replaced, checksum recomputed: a declared size
    far beyond the data that follows."""
    header = bytearray(tar[:512])
    header[124:136] = size_octal.encode().ljust(12, b"\0")
    header[148:156] = b"        "
    header[148:156] = ("%06o\0 " % sum(header)).encode()
    return bytes(header) + tar[512:1024]


RELEASE = [("build/", "dir", ""), ("build/bin/llama-server", "file", "#!/bin/sh\necho server\n"),
           ("build/lib/libggml.so", "file", "not really a library"), ("build/lib/libggml.so.1", "symlink", "libggml.so")]

SEEDS = {
    "release.tar": tar_bytes(RELEASE),
    "release.tar.gz": gzip.compress(tar_bytes(RELEASE), mtime=MTIME),
    "release.zip": zip_bytes(RELEASE),
    "stored.zip": zip_bytes([("whisper-cli", "file", "binary"), ("README", "file", "text")], zipfile.ZIP_STORED),
    "dotdot.tar": tar_bytes([("ok.txt", "file", "fine"), ("../escaped.txt", "file", "outside")]),
    "dotdot.zip": zip_bytes([("a/../../escaped.txt", "file", "outside")]),
    "backslash.zip": zip_bytes([("..\\escaped.txt", "file", "outside")]),
    "absolute.tar": tar_bytes([("/tmp/velno-fuzz-absolute.txt", "file", "outside")]),
    "absolute.zip": zip_bytes([("/tmp/velno-fuzz-absolute.txt", "file", "outside")]),
    "symlink-out.tar": tar_bytes([("up", "symlink", "../.."), ("up/escaped.txt", "file", "through the link")]),
    "symlink-out.zip": zip_bytes([("etc", "symlink", "/etc"), ("etc/velno-fuzz.txt", "file", "through the link")]),
    "symlink-chain.zip": zip_bytes([("a/b", "symlink", "."), ("a/c", "symlink", "b/../.."), ("a/c/x", "file", "x")]),
    "symlink-dot.zip": zip_bytes([(".", "symlink", "elsewhere")]),
    "symlink-dot-slash.tar": tar_bytes([("./", "symlink", "..")]),
    "symlink-in.zip": zip_bytes([("dir/", "dir", ""), ("dir/file", "file", "data"), ("link", "symlink", "dir/file")]),
    "hardlink-out.tar": tar_bytes([("h", "hardlink", "../../outside")]),
    "hardlink-in.tar": tar_bytes([("f", "file", "data"), ("h", "hardlink", "f")]),
    "device.tar": tar_bytes([("null", "chardev", ""), ("pipe", "fifo", "")]),
    "huge-size.tar": gnu_size_field(tar_bytes([("big.bin", "file", "x" * 10)]), "77777777777"),
    "truncated.tar.gz": gzip.compress(tar_bytes(RELEASE), mtime=MTIME)[:120],
    "truncated.zip": zip_bytes(RELEASE)[:200],
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
