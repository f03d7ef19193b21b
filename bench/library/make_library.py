#!/usr/bin/env python3
"""Makes a large test library for the library benchmarks.

    bench/library/make_library.py OUT_DIR [--files 10000] [--covers 1000]

OUT_DIR gets FILES tagged MP3 files in one folder (a folder opened as a whole is read one
level deep). Every file has its own title, artist, album and track number in an ID3v2.3
tag; one file in every FILES/COVERS carries a cover, each a distinct JPEG of 30-300 KB,
spread evenly over that range. The audio is one of three short payloads (0.5-1.5 s tones
with a Xing header), so 10,000 files take about 330 MB.

Needs ffmpeg (with libmp3lame). Writes a manifest.json with the counts; running it again
on a finished folder with the same arguments does nothing.
"""
import argparse
import json
import os
import random
import struct
import subprocess
import sys
import tempfile

COVER_MIN = 30 * 1024
COVER_MAX = 300 * 1024


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_payloads(work):
    """Three short MP3 streams without an ID3 tag (the tag is written per file)."""
    out = []
    for i, (secs, freq) in enumerate([(0.5, 440), (1, 523), (1.5, 659)]):
        path = os.path.join(work, f"payload{i}.mp3")
        run(["ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"sine=frequency={freq}:duration={secs}:sample_rate=44100",
             "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_xing", "1", path])
        with open(path, "rb") as f:
            out.append(f.read())
    return out


def make_base_cover(work):
    """A small real JPEG (noise, so it does not compress away)."""
    path = os.path.join(work, "base.jpg")
    run(["ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=gray:s=160x160,noise=alls=100:allf=u",
         "-frames:v", "1", "-q:v", "2", path])
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"\xff\xd8":
        sys.exit("ffmpeg did not write a JPEG")
    return data


def cover_bytes(base, index, count, rng):
    """The base JPEG with comment segments of random bytes after its start marker: a
    valid picture with its own bytes, sized evenly between 30 and 300 KB."""
    target = COVER_MIN + (COVER_MAX - COVER_MIN) * index // max(1, count - 1)
    pad = max(0, target - len(base))
    segments = []
    while pad > 4:
        chunk = min(pad - 4, 65533)
        segments.append(b"\xff\xfe" + struct.pack(">H", chunk + 2) + rng.randbytes(chunk))
        pad -= chunk + 4
    return base[:2] + b"".join(segments) + base[2:]


def text_frame(frame_id, text):
    body = b"\x00" + text.encode("latin-1")
    return frame_id.encode() + struct.pack(">I", len(body)) + b"\x00\x00" + body


def id3v23(title, artist, album, track, cover):
    frames = [text_frame("TIT2", title), text_frame("TPE1", artist), text_frame("TALB", album),
              text_frame("TRCK", str(track)), text_frame("TYER", str(1970 + track % 50))]
    if cover is not None:
        apic = b"\x00" + b"image/jpeg\x00" + b"\x03" + b"\x00" + cover
        frames.append(b"APIC" + struct.pack(">I", len(apic)) + b"\x00\x00" + apic)
    body = b"".join(frames)
    n = len(body)
    syncsafe = bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
    return b"ID3\x03\x00\x00" + syncsafe + body


def tags_for(i):
    artist = f"Artist {i % 700:03d}"
    album = f"Album {i % 1200:04d}"
    return f"Track {i:05d}", artist, album, i % 20 + 1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--covers", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=16)
    a = ap.parse_args()
    if a.files < 1 or a.covers < 0 or a.covers > a.files:
        sys.exit("need 1 <= files and 0 <= covers <= files")

    manifest = {"files": a.files, "covers": a.covers, "seed": a.seed}
    manifest_path = os.path.join(a.out, "manifest.json")
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            if json.load(f) == manifest:
                print(f"{a.out}: already made")
                return
        sys.exit(f"{a.out} holds a different library; remove it first")
    os.makedirs(a.out, exist_ok=True)

    rng = random.Random(a.seed)
    with tempfile.TemporaryDirectory() as work:
        payloads = make_payloads(work)
        base = make_base_cover(work)
    every = a.files // a.covers if a.covers else 0
    total = 0
    for i in range(a.files):
        cover = None
        if every and i % every == 0 and i // every < a.covers:
            cover = cover_bytes(base, i // every, a.covers, rng)
        data = id3v23(*tags_for(i), cover) + payloads[i % len(payloads)]
        with open(os.path.join(a.out, f"{i:05d} Track {i:05d}.mp3"), "wb") as f:
            f.write(data)
        total += len(data)
    with open(manifest_path, "w") as f:
        json.dump(manifest, f)
    print(f"{a.out}: {a.files} files, {a.covers} covers, {total / 1e6:.0f} MB")


if __name__ == "__main__":
    main()
