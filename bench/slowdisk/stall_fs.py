#!/usr/bin/python3
"""A read-only pass-through filesystem whose reads stall, as a network share or a USB
disk that spins down does: in every period of PERIOD seconds (counted from the mount),
the first STALL seconds hold every read until they are over.

    stall_fs.py SOURCE MOUNTPOINT [--period 4] [--stall 0.5] [--log FILE]

Each read that was held is logged as one line "WALL_CLOCK_SECONDS HELD_SECONDS OFFSET SIZE
PATH" to FILE. Reads go to the file on every call (direct I/O: the kernel keeps no page
cache of it), so every read a player makes meets the stalls. Runs in the foreground until
unmounted (fusermount -u MOUNTPOINT) or sent SIGTERM/SIGINT.
"""
import argparse
import errno
import os
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class StallingPassThrough(Operations):
    def __init__(self, root, period, stall, log_path):
        self.root = os.path.realpath(root)
        self.period = period
        self.stall = stall
        self.t0 = time.monotonic()
        self.log = open(log_path, "a", buffering=1) if log_path else None
        self.log_lock = threading.Lock()

    def _path(self, path):
        full = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if full != self.root and not full.startswith(self.root + os.sep):
            raise FuseOSError(errno.ENOENT)
        return full

    def _hold(self):
        """Waits out the stall window the current moment falls in; answers the wait."""
        phase = (time.monotonic() - self.t0) % self.period
        if phase >= self.stall:
            return 0.0
        wait = self.stall - phase
        time.sleep(wait)
        return wait

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        keys = ("st_mode", "st_size", "st_nlink", "st_uid", "st_gid", "st_atime", "st_mtime", "st_ctime")
        return {k: getattr(st, k) for k in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        return os.open(self._path(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        held = self._hold()
        if held > 0 and self.log:
            with self.log_lock:
                self.log.write(f"{time.time():.3f} {held:.3f} {offset} {size} {path}\n")
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)
        return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("mountpoint")
    ap.add_argument("--period", type=float, default=4.0)
    ap.add_argument("--stall", type=float, default=0.5)
    ap.add_argument("--log")
    a = ap.parse_args()
    fs = StallingPassThrough(a.source, a.period, a.stall, a.log)
    FUSE(fs, a.mountpoint, foreground=True, ro=True, direct_io=True, nothreads=False)


if __name__ == "__main__":
    main()
