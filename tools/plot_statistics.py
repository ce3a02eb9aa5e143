#!/usr/bin/env python3
"""Plots the per-step statistics that mcflow writes with --stats.

Usage: plot_statistics.py --out picture.png [--title text] [--mark time=label]
                          label=file.csv ...

One curve per file, in three panels over the flow time: the surface area, the
enclosed volume and the roundness 36 pi V^2 / A^3 (1 for a round sphere, less
for any other closed shape), which shows how far a flow has smoothed the shape
whatever its size. Rows whose volume is NaN (a mesh with a boundary) leave the
volume and roundness panels empty for that curve. A mark is a dotted
vertical line at that flow time in every panel (the moment a picture shows).
"""

import argparse
import csv
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen first)


def read_statistics(path):
    """The columns time, area and volume of a --stats file, as floats."""
    columns = {"time": [], "area": [], "volume": []}
    with open(path, newline="") as file:
        reader = csv.DictReader(file)
        missing = [name for name in columns if name not in (reader.fieldnames or [])]
        if missing:
            raise ValueError(f"{path}: no column {', '.join(missing)} in the header")
        for row in reader:
            for name, values in columns.items():
                values.append(float(row[name]))
    if not columns["time"]:
        raise ValueError(f"{path}: no rows")
    return columns


def roundness(area, volume):
    if not (area > 0) or math.isnan(volume):
        return math.nan
    return 36.0 * math.pi * volume * volume / (area * area * area)


def parse_curves(words):
    curves = []
    for word in words:
        label, separator, path = word.rpartition("=")
        if not separator or not label or not path:
            raise ValueError(f'"{word}" is not label=file.csv')
        curves.append((label, path))
    return curves


def parse_mark(word):
    time, separator, label = word.partition("=")
    try:
        return float(time), label
    except ValueError:
        raise ValueError(f'--mark "{word}" is not time=label') from None


def plot(curves, out, title, mark=None):
    figure, (area_axes, volume_axes, round_axes) = plt.subplots(1, 3, figsize=(12, 3.8), dpi=90)
    for label, path in curves:
        s = read_statistics(path)
        area_axes.plot(s["time"], s["area"], label=label)
        volume_axes.plot(s["time"], s["volume"], label=label)
        round_axes.plot(s["time"], [roundness(a, v) for a, v in zip(s["area"], s["volume"])], label=label)
    time_label = "flow time (mesh fitted into the unit cube)"
    area_axes.set(xlabel=time_label, ylabel="surface area (input units)", title="area")
    volume_axes.set(xlabel=time_label, ylabel="enclosed volume (input units)", title="volume")
    round_axes.set(xlabel=time_label, ylabel="36 π V² / A³", title="roundness (1 = sphere)")
    round_axes.axhline(1.0, color="gray", linestyle=":", linewidth=1)
    for axes in (area_axes, volume_axes, round_axes):
        axes.grid(True, alpha=0.3)
        axes.set_xlim(left=0)
        if mark:
            axes.axvline(mark[0], color="black", linestyle=":", linewidth=1)
    if mark and mark[1]:
        area_axes.annotate(mark[1], xy=(mark[0], 0.25), xycoords=("data", "axes fraction"),
                           xytext=(4, 0), textcoords="offset points", fontsize="small")
    area_axes.set_ylim(bottom=0)
    volume_axes.set_ylim(bottom=0)
    area_axes.legend(fontsize="small")
    if title:
        figure.suptitle(title)
    figure.tight_layout()
    figure.savefig(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True, help="the PNG to write")
    parser.add_argument("--title", default="", help="a line above the panels")
    parser.add_argument("--mark", default=None, help="time=label: a dotted line at that flow time")
    parser.add_argument("curves", nargs="+", help="label=file.csv, one per curve")
    arguments = parser.parse_args()
    try:
        mark = parse_mark(arguments.mark) if arguments.mark else None
        plot(parse_curves(arguments.curves), arguments.out, arguments.title, mark)
    except (OSError, ValueError) as error:
        print(f"plot_statistics: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
