#!/usr/bin/env python3
"""Draws the ratios of bench/run.sh as a horizontal bar chart in SVG.

  chart.py ROWS.tsv OUT.svg

One bar per comparison: the median ratio of strova's time to the other
command's (written at the right), with a whisker from the smallest to the
largest round and a tick at the target. Rows without a ratio (memory, build uuid) are left out.
"""
import sys
from xml.sax.saxutils import escape

BAR_H, GAP, LEFT, WIDTH, TOP = 18, 8, 420, 420, 40


def main():
    rows = []
    with open(sys.argv[1]) as f:
        for line in f:
            scenario, corpus, label, _, _, median, lo, hi, target = line.rstrip("\n").split("\t")
            if scenario in ("memory", "buildinfo"):
                continue
            rows.append((f"{scenario} {corpus}: vs {label}", float(median), float(lo), float(hi),
                         None if target == "-" else float(target)))
    scale_max = max([1.2] + [r[3] for r in rows] + [r[4] or 0 for r in rows])
    x = lambda v: LEFT + v / scale_max * WIDTH
    height = TOP + len(rows) * (BAR_H + GAP) + 40
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{LEFT + WIDTH + 60}" height="{height}" '
           'font-family="sans-serif" font-size="12">',
           '<rect width="100%" height="100%" fill="white"/>',
           f'<text x="10" y="20" font-size="14" font-weight="bold">strova time / other time '
           '(median of rounds; lower is better; black tick: target)</text>']
    for v in [i / 4 for i in range(int(scale_max * 4) + 1)]:
        out.append(f'<line x1="{x(v):.1f}" y1="{TOP - 6}" x2="{x(v):.1f}" y2="{height - 30}" '
                   'stroke="#ddd"/>')
        out.append(f'<text x="{x(v):.1f}" y="{height - 14}" text-anchor="middle">{v:g}</text>')
    for i, (name, median, lo, hi, target) in enumerate(rows):
        y = TOP + i * (BAR_H + GAP)
        met = target is None or median <= target
        color = "#4a90d9" if met else "#d9534f"
        out.append(f'<text x="{LEFT - 8}" y="{y + BAR_H - 4}" text-anchor="end">{escape(name)}</text>')
        out.append(f'<rect x="{LEFT}" y="{y}" width="{x(median) - LEFT:.1f}" height="{BAR_H}" '
                   f'fill="{color}"/>')
        mid = y + BAR_H / 2
        out.append(f'<line x1="{x(lo):.1f}" y1="{mid}" x2="{x(hi):.1f}" y2="{mid}" stroke="#333"/>')
        if target is not None:
            out.append(f'<line x1="{x(target):.1f}" y1="{y - 2}" x2="{x(target):.1f}" '
                       f'y2="{y + BAR_H + 2}" stroke="black" stroke-width="2"/>')
        out.append(f'<text x="{LEFT + WIDTH + 10}" y="{y + BAR_H - 4}">{median:.2f}</text>')
    out.append("</svg>")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
