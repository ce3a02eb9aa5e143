#!/usr/bin/python3
"""Fits the memory estimate to the table of tools/bench/memory_calibration.sh.

  memory_calibration.py table.txt [more tables]
      per configuration, peak MB ~ base + triangles*a + elements*b + pieces*c
      by least squares of the relative error; prints every run with its fitted
      figure and error, the constants, and the largest overshoot of the fit
      (the factor the models are scaled down by, so that the estimate lies at
      or below every measured peak).
  memory_calibration.py --noise in.ply out.ply amplitude [seed]
      moves every vertex of a binary little-endian double mesh radially by up
      to amplitude times its distance from the origin.
"""
import itertools
import sys

import numpy as np


def add_noise(source, target, amplitude, seed):
    data = open(source, 'rb').read()
    end = data.index(b'end_header\n') + len(b'end_header\n')
    header = data[:end].decode()
    assert 'binary_little_endian' in header and 'property double x' in header, 'meshgen binary double mesh expected'
    count = int(next(l for l in header.splitlines() if l.startswith('element vertex')).split()[2])
    vertices = np.frombuffer(data[end:end + count * 24], dtype='<f8').reshape(count, 3).copy()
    vertices *= 1 + amplitude * np.random.default_rng(seed).uniform(-1, 1, size=(count, 1))
    open(target, 'wb').write(data[:end] + vertices.astype('<f8').tobytes() + data[end + count * 24:])


def read_table(path):
    rows = []
    for line in open(path):
        words = line.split()
        if not words or words[0].startswith('#'):
            continue
        mesh, configuration, depth, subdivide = words[0], words[1], int(words[2]), int(words[3])
        triangles, elements, pieces, peak = (float(w) for w in words[4:8])
        rows.append((mesh, configuration, depth, subdivide, triangles, elements, pieces, peak))
    return rows


def fit(rows):
    """Least squares of the relative error (every row divided by its peak, so
    that small runs count as much as large ones), no constant below zero: a
    negative cost would only trade one count's error for another's, and the
    refusal message splits the estimate into the triangles' and the elements'
    parts. The best of the fits over every subset of the constants whose own
    constants are all at least zero."""
    design = np.array([[1.0, r[4], r[5], r[6]] for r in rows])
    peaks = np.array([r[7] for r in rows])
    weights = 1 / peaks
    best, best_residual = None, np.inf
    for chosen in itertools.product((False, True), repeat=4):
        columns = [i for i in range(4) if chosen[i]]
        if not columns:
            continue
        part, *_ = np.linalg.lstsq(design[:, columns] * weights[:, None], peaks * weights, rcond=None)
        if (part < 0).any():
            continue
        constants = np.zeros(4)
        constants[columns] = part
        residual = np.sum((design @ constants * weights - 1) ** 2)
        if residual < best_residual:
            best, best_residual = constants, residual
    return best, design @ best


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == '--noise':
        add_noise(sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 1)
        return
    rows = [row for path in sys.argv[1:] for row in read_table(path)]
    print('%-12s %-6s %5s %4s %9s %9s %10s %9s %9s %7s' %
          ('mesh', 'config', 'depth', 'sub', 'T', 'E', 'P', 'peak MB', 'fit MB', 'error'))
    for configuration in ('primal', 'dual'):
        chosen = [r for r in rows if r[1] == configuration]
        if len(chosen) < 4:
            continue
        constants, fitted = fit(chosen)
        errors = fitted / np.array([r[7] for r in chosen]) - 1
        for r, f, e in zip(chosen, fitted, errors):
            print('%-12s %-6s %5d %4d %9d %9d %10d %9.1f %9.1f %+6.1f%%' % (r[:7] + (r[7], f, 100 * e)))
        print('%s: base %.1f MB, per triangle %.1fe-6, per element %.1fe-6, per piece %.1fe-6 MB; '
              'largest overshoot %+.1f %%, largest undershoot %+.1f %%, rms %.1f %%\n' %
              (configuration, constants[0], 1e6 * constants[1], 1e6 * constants[2], 1e6 * constants[3],
               100 * errors.max(), 100 * errors.min(), 100 * np.sqrt(np.mean(errors ** 2))))


if __name__ == '__main__':
    main()
