"""The sounds of the asset pack: tones as the audio service plays them, raw signed 16-bit
little-endian mono samples at 44.1 kHz without a header. A sound is a list of notes, each a
frequency and a length; every note rises over 4 ms and falls over its last quarter, so the tones
start and end without a click.
"""
import math
import struct

RATE = 44100
LEVEL = 0.45 * 32767


def parse_notes(text):
    """[(hertz, milliseconds)] of "HZ:MS,HZ:MS"."""
    notes = []
    for part in text.split(","):
        hertz, ms = part.split(":")
        notes.append((float(hertz), int(ms)))
    return notes


def length_ms(notes):
    return sum(ms for _, ms in notes)


def tone(notes):
    samples = []
    for hertz, ms in notes:
        count = RATE * ms // 1000
        rise = RATE * 4 // 1000
        fall = max(1, count // 4)
        for i in range(count):
            envelope = min(1.0, i / rise, (count - i) / fall)
            samples.append(round(LEVEL * envelope * math.sin(2 * math.pi * hertz * i / RATE)))
    return struct.pack("<%dh" % len(samples), *samples)
