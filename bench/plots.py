"""The plot of the benchmark: time against edge count, one line per tool."""

from __future__ import annotations

from pathlib import Path

from tools import TOOL_LABELS


def plot(results: list[dict], path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(8, 5.5))
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for i, (tool, label) in enumerate(TOOL_LABELS.items()):
        color = colors[i % len(colors)]
        planted = sorted((g["edges"], g["tools"][tool]["total_s"]) for g in results
                         if not g["hubs"] and tool in g["tools"])
        hubs = [(g["edges"], g["tools"][tool]["total_s"]) for g in results if g["hubs"] and tool in g["tools"]]
        own = tool == "mrvk_core"
        if own:
            color = "black"
        if planted:
            ax.plot(*zip(*planted), marker="o", color=color, label=label, linewidth=2.5 if own else 1.5)
        if hubs:
            ax.plot(*zip(*hubs), linestyle="none", marker="^", markerfacecolor="none", markersize=9, color=color,
                    label=None if planted else label)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("edges")
    ax.set_ylabel("build + cluster, seconds (median)")
    ax.set_title("Community detection time against graph size\n"
                 "lines: planted partition, average degree 20; open triangles: power law with hubs")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)
