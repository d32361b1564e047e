#!/usr/bin/env python3
"""Writes a MIDI file of N simultaneous sustained notes, for load tests.

    bench/stress_song.py N OUT.mid [--seconds S] [--program P] [--channels C]

All N notes start together at the beginning and are held for S seconds
(default 20), spread evenly over the channels, on consecutive keys around
middle C within each channel. Every channel plays the same program (default
16, a drawbar organ: a looped sample held for as long as the key is down,
one mono voice per note in TimGM6mb).

The drum channel (10) is left out by default, since its sounds are one-shot
drums that do not sustain; --channels 16 takes it in. Every note needs its
own channel and key, so N can be at most 128 per channel: 1920 on the 15
melodic channels, 2048 with the drum channel.
"""
import argparse
import struct
import sys

PPQN = 480
TEMPO = 500000  # microseconds per quarter note: 120 beats per minute


def var_len(n: int) -> bytes:
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track(events: list[tuple[int, bytes]]) -> bytes:
    """A track chunk from (absolute tick, event bytes) pairs, in order."""
    data = bytearray()
    now = 0
    for tick, ev in events:
        data += var_len(tick - now) + ev
        now = tick
    data += var_len(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def channel_list(count: int) -> list[int]:
    """The channels used, melodic ones first; the drum channel (9) comes last."""
    melodic = [c for c in range(16) if c != 9]
    return (melodic + [9])[:count] if count == 16 else melodic[:count]


def keys_for(count: int) -> list[int]:
    """`count` consecutive keys centred on middle C, kept within 0..127."""
    low = max(0, min(60 - count // 2, 128 - count))
    return list(range(low, low + count))


def stress_song(notes: int, seconds: float = 20.0, program: int = 16, channels: int = 15,
                velocity: int = 100) -> bytes:
    chans = channel_list(channels)
    if notes < 1 or notes > 128 * len(chans):
        raise ValueError(f"N must lie between 1 and {128 * len(chans)} for {len(chans)} channels")
    per = [notes // len(chans) + (1 if i < notes % len(chans) else 0) for i in range(len(chans))]
    start = PPQN  # one beat for the program changes to settle
    end = start + round(seconds * 1e6 / TEMPO * PPQN)

    conductor = track([(0, b"\xff\x51\x03" + TEMPO.to_bytes(3, "big")),
                       (0, b"\xff\x58\x04\x04\x02\x18\x08")])
    tracks = [conductor]
    for ch, count in zip(chans, per):
        if count == 0:
            continue
        keys = keys_for(count)
        ev = [(0, bytes([0xC0 | ch, program & 0x7F]))]
        ev += [(start, bytes([0x90 | ch, k, velocity])) for k in keys]
        ev += [(end, bytes([0x80 | ch, k, 0])) for k in keys]
        tracks.append(track(ev))
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQN)
    return header + b"".join(tracks)


def main() -> int:
    p = argparse.ArgumentParser(description="Write a MIDI file of N simultaneous sustained notes.")
    p.add_argument("notes", type=int, help="number of simultaneous notes")
    p.add_argument("out", help="MIDI file to write")
    p.add_argument("--seconds", type=float, default=20.0, help="how long the notes are held (default 20)")
    p.add_argument("--program", type=int, default=16, help="General MIDI program, 0-127 (default 16)")
    p.add_argument("--channels", type=int, default=15, choices=range(1, 17), metavar="1-16",
                   help="channels to spread over (default 15: all but the drum channel)")
    p.add_argument("--velocity", type=int, default=100, choices=range(1, 128), metavar="1-127")
    a = p.parse_args()
    try:
        data = stress_song(a.notes, a.seconds, a.program, a.channels, a.velocity)
    except ValueError as e:
        print(f"stress_song: {e}", file=sys.stderr)
        return 2
    with open(a.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
