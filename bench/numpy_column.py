#!/usr/bin/env python3
"""The obvious implementation of one spectrogram column, timed for scripts/bench's comparison.

Two kinds of audio, each one second at 8000 Hz: Welch's method with 512-sample symmetric Hann
segments overlapping by half (30 of them), one-sided density, log10(PSD + 1e-8), written the way
one would in numpy. Prints the median of REPS timings of 200 columns, in milliseconds per column.

    numpy_column.py [REPS]
"""
import sys
import time

import numpy as np

N, STEP, FS, SEGMENTS = 512, 256, 8000, 30


def column(x, window, scale):
    starts = np.arange(SEGMENTS) * STEP
    segments = x[starts[:, None] + np.arange(N)] * window
    power = np.abs(np.fft.rfft(segments, axis=1)) ** 2
    psd = power.mean(axis=0) * scale
    psd[1:-1] *= 2
    return np.log10(psd + 1e-8)


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    rng = np.random.default_rng(1)
    filtered = rng.uniform(-0.3, 0.3, FS)
    original = rng.uniform(-0.3, 0.3, FS)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N) / (N - 1))
    scale = 1.0 / (FS * np.sum(window * window))
    per_rep = 200
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        for _ in range(per_rep):
            column(filtered, window, scale)
            column(original, window, scale)
        times.append((time.perf_counter() - t0) / per_rep)
    times.sort()
    print(f"{times[len(times) // 2] * 1e3:.4f}")


if __name__ == "__main__":
    main()
