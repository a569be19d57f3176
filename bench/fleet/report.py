"""What a fleet run shows: its summary, its expectations and its two plots, from run.json.

`python3 report.py OUT/SCENARIO` writes them again from a kept run.json.
"""
import json
import os
import re
import sys

SMOOTH_SECONDS = 5


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    k = (len(values) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def per_second(times, span):
    counts = [0] * (span + 1)
    for t in times:
        if 0 <= t <= span:
            counts[int(t)] += 1
    return counts


def smoothed_peak(counts):
    """The highest mean over SMOOTH_SECONDS seconds in a row: a wave lasts seconds, a single
    second's count is mostly chance."""
    if not counts:
        return 0.0
    w = min(SMOOTH_SECONDS, len(counts))
    best = window = sum(counts[:w])
    for i in range(w, len(counts)):
        window += counts[i] - counts[i - w]
        best = max(best, window)
    return best / w


def load_requests(requests, host):
    """What one launch costs a host: every request to the version services and the collector,
    the first of the two lists on the list host, the manifest on the edges and the origin
    (bundles come once per device and would measure the release's size)."""
    if host.startswith("update.") or host.startswith("origin."):
        wanted = "assetinfo.bundle"
    elif host.startswith("list."):
        wanted = "updateDomains.text"
    else:
        wanted = ""
    return [r["t"] for r in requests if r["host"] == host and r["path"].endswith(wanted)]


def down_intervals(timeline, end):
    """Per target of the scenario's events, the intervals it was down."""
    intervals, since = [], {}
    for e in timeline:
        if "down" in e:
            since[e["down"]] = e["t"]
        elif "up" in e and e["up"] in since:
            intervals.append((e["up"], since.pop(e["up"]), e["t"]))
    intervals += [(k, t, end) for k, t in since.items()]
    return intervals


def write(out):
    with open(os.path.join(out, "run.json")) as f:
        run = json.load(f)
    s = run["settings"]
    launches = run["launches"]
    requests = run["requests"]
    span = int(max([run["end_seconds"]] + [l["end"] for l in launches] + [0])) + 2
    domains_down = down_intervals(run["timeline"], span)
    domain_names = {"a", "b", "c", "d", "sea1", "sea2"}

    def domain_up(t):
        down = {name for name, a, b in domains_down if a <= t < b and name in domain_names}
        return len(down) < len(domain_names)

    by_device = {}
    for l in sorted(launches, key=lambda l: (l["device"], l["attempt"])):
        by_device.setdefault(l["device"], []).append(l)
    ttg, outcomes, boxed_while_up = [], {}, 0
    for dev in run["devices"]:
        ls = by_device.get(dev["id"], [])
        done = next((l for l in ls if l["status"] == 0), None)
        if done:
            ttg.append(done["end"] - ls[0]["start"])
            outcome = "handed off"
        elif not ls:
            outcome = "not started"
        elif ls[-1]["status"] == 3:
            outcome = "box"
            boxed_while_up += domain_up(ls[-1]["end"])
        else:
            outcome = f"status {ls[-1]['status']}"
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        dev["outcome"] = outcome
        dev["time_to_game"] = done["end"] - ls[0]["start"] if done else None
        dev["launches"] = len(ls)
    boxes = [l for l in launches if l["status"] == 3]
    boxes_while_up = sum(1 for l in boxes if domain_up(l["end"]))

    hosts = sorted({r["host"] for r in requests})
    load = {}
    for host in hosts:
        counts = per_second(load_requests(requests, host), span)
        all_counts = per_second([r["t"] for r in requests if r["host"] == host], span)
        load[host] = {
            "requests": sum(all_counts),
            "bytes": sum(r["bytes"] for r in requests if r["host"] == host),
            "peak_per_s": max(all_counts) if all_counts else 0,
            "launch_load_peak_1s": max(counts) if counts else 0,
            "launch_load_peak_5s": smoothed_peak(counts),
            "per_second": all_counts,
            "bytes_per_second": per_second_bytes(requests, host, span),
        }
    rate = run["nominal_start_rate"]
    starts = per_second([l["start"] for l in launches], span)
    median, p99 = percentile(ttg, 50), percentile(ttg, 99)
    n = len(run["devices"])

    expectations = s.get("expect", [])
    failed = []
    if "all_handed_off" in expectations and outcomes.get("handed off", 0) != n:
        failed.append(("all_handed_off",
                       f"{n - outcomes.get('handed off', 0)} of {n} devices did not hand off"))
    if "no_box_while_up" in expectations and boxes_while_up:
        failed.append(("no_box_while_up",
                       f"{boxes_while_up} launches ended at the box while a domain was up"))
    if "no_waves" in expectations:
        for host, v in load.items():
            if v["launch_load_peak_5s"] > 2 * rate:
                failed.append(("no_waves", f"{host} peaked at {v['launch_load_peak_5s']:.1f} "
                               f"launches' requests/s, above 2 x the start rate {rate:.1f}/s"))
    if "p99_within_1.5_median" in expectations and not p99 <= 1.5 * median:
        failed.append(("p99_within_1.5_median",
                       f"time to game p99 {p99:.2f} s is above 1.5 x the median {median:.2f} s"))

    lines = [f"== {run['scenario']}: {n} devices, {s.get('start', 'curve')} start over "
             f"{s.get('start_seconds', 60) * run['time_scale']:.0f} s (peak start rate "
             f"{rate:.1f}/s), {len(launches)} launches"]
    lines.append("  outcome per device: " +
                 ", ".join(f"{k} {v}" for k, v in sorted(outcomes.items())))
    lines.append(f"  launches at the box: {len(boxes)} ({boxes_while_up} while a domain was up); "
                 f"devices ending at the box while a domain was up: {boxed_while_up} "
                 f"({100 * boxed_while_up / max(n, 1):.1f} %)")
    lines.append(f"  time to game: median {median:.2f} s, p99 {p99:.2f} s "
                 f"(ratio {p99 / median if median else float('nan'):.2f}), max "
                 f"{max(ttg) if ttg else float('nan'):.2f} s, over {len(ttg)} devices")
    lines.append(f"  starts per second: peak {max(starts) if starts else 0}, "
                 f"{SMOOTH_SECONDS} s peak {smoothed_peak(starts):.1f}")
    for host, v in load.items():
        lines.append(f"  {host}: {v['requests']} requests, {v['bytes'] / 1048576:.1f} MiB, "
                     f"peak {v['peak_per_s']}/s; launches' requests: peak "
                     f"{v['launch_load_peak_1s']}/s ({v['launch_load_peak_1s'] / rate:.2f} x the "
                     f"start rate), over {SMOOTH_SECONDS} s {v['launch_load_peak_5s']:.1f}/s "
                     f"({v['launch_load_peak_5s'] / rate:.2f} x)")
    if run.get("reports"):
        kinds, lives = {}, {}
        for r in run["reports"]:
            parts = r.get("uri", "").split("_", 2)
            kind = parts[1] if len(parts) == 3 else "?"
            kinds[kind] = kinds.get(kind, 0) + 1
            # A release's life on the devices: "release V installed on D", "... failed on D:
            # ...", "... confirmed on D", "... rolled back on D: ...".
            m = re.match(r"release (\S+) (installed|failed|confirmed|rolled back) on ",
                         parts[2] if len(parts) == 3 else "")
            if m:
                key = f"{m.group(1)} {m.group(2)}"
                lives[key] = lives.get(key, 0) + 1
        lines.append("  failure reports by type: " +
                     ", ".join(f"{k}: {v}" for k, v in sorted(kinds.items())))
        if lives:
            lines.append("  releases on the devices (reports): " +
                         ", ".join(f"{k} {v}" for k, v in sorted(lives.items())))
    if any(l.get("version") for l in launches):
        last = {}
        for l in launches:
            if l["status"] == 0 and l.get("version"):
                last[l["device"]] = l["version"]
        counts = {}
        for v in last.values():
            counts[v] = counts.get(v, 0) + 1
        lines.append("  release of each device's last hand-off: " +
                     ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
        for e in run["timeline"]:
            if "release" in e or "rollout" in e:
                what = (f"release {e['release']} built" + (" broken" if e.get("broken") else "")
                        + (f" at {e['rollout']} %" if e.get("rollout", 100) != 100 else "")
                        if "release" in e else f"rollout {e['rollout']}")
                lines.append(f"    at {e['t']:.0f} s: {what}")
    if run.get("stopped_at_drain"):
        lines.append(f"  launches stopped at the end: {run['stopped_at_drain']}")
    for _, f in failed:
        lines.append("  NOT MET: " + f)
    text = "\n".join(lines)
    summary = {"text": text, "failed_expectations": failed, "outcomes": outcomes,
               "time_to_game": {"median": median, "p99": p99}, "hosts": {
                   h: {k: v for k, v in d.items() if k not in ("per_second", "bytes_per_second")}
                   for h, d in load.items()},
               "boxes_while_up": boxes_while_up, "devices_boxed_while_up": boxed_while_up}
    with open(os.path.join(out, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write(text + "\n")
    plot(out, run, load, starts, ttg, domains_down, span)
    if any(l.get("version") for l in launches) and any("release" in e for e in run["timeline"]):
        plot_releases(out, run, launches, span)
    return summary


def per_second_bytes(requests, host, span):
    out = [0] * (span + 1)
    for r in requests:
        if r["host"] == host and 0 <= r["t"] <= span:
            out[int(r["t"])] += r["bytes"]
    return out


def plot(out, run, load, starts, ttg, downs, span):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (top, bottom) = plt.subplots(2, 1, figsize=(11, 7), sharex=True,
                                      gridspec_kw={"height_ratios": [3, 1]})
    xs = list(range(span + 1))
    for host, v in sorted(load.items(), key=lambda kv: -kv[1]["requests"]):
        if host.startswith("update.") or host.startswith("origin."):
            continue  # bundles: in MiB/s below
        top.plot(xs, v["per_second"], label=host, linewidth=1.2)
    top.step(xs, starts, where="post", color="black", linestyle=":", linewidth=1,
             label="launches started")
    for name, a, b in downs:
        top.axvspan(a, b, color="red", alpha=0.08)
        top.text(a, top.get_ylim()[1] * 0.95, f" {name} down", color="darkred", fontsize=8,
                 va="top")
    top.set_ylabel("requests per second")
    top.set_title(f"{run['scenario']}: {len(run['devices'])} devices, requests per host")
    top.legend(fontsize=7, ncol=2, loc="upper right")
    top.grid(alpha=0.3)
    content_hosts = [h for h in sorted(load) if h.startswith("update.") or h.startswith("origin.")]
    for host in content_hosts:
        bottom.plot(xs, [b / 1048576 for b in load[host]["bytes_per_second"]], label=host,
                    linewidth=1)
    bottom.set_ylabel("MiB per second")
    bottom.set_xlabel("seconds since the first launch")
    if content_hosts:
        bottom.legend(fontsize=7, ncol=3, loc="upper right")
    bottom.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "requests.png"), dpi=90)
    plt.close(fig)

    fig, (hist, cdf) = plt.subplots(1, 2, figsize=(11, 4))
    if ttg:
        hist.hist(ttg, bins=40, color="steelblue")
        ys = sorted(ttg)
        cdf.plot(ys, [(i + 1) / len(ys) for i in range(len(ys))], color="steelblue")
        for p, style in ((50, "--"), (99, ":")):
            value = percentile(ttg, p)
            for ax in (hist, cdf):
                ax.axvline(value, color="black", linestyle=style, linewidth=1)
            cdf.text(value, 0.05 + 0.1 * (p == 99), f" p{p} {value:.1f} s", fontsize=8)
    hist.set_xlabel("time to game, seconds (first launch to hand-off)")
    hist.set_ylabel("devices")
    cdf.set_xlabel("time to game, seconds")
    cdf.set_ylabel("share of the devices that handed off")
    cdf.grid(alpha=0.3)
    fig.suptitle(f"{run['scenario']}: time to game")
    fig.tight_layout()
    fig.savefig(os.path.join(out, "time-to-game.png"), dpi=90)
    plt.close(fig)


def plot_releases(out, run, launches, span):
    """Per 5 s, the launches that handed off, by the release they handed off, and those that
    did not; the releases built and the share's changes marked."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    buckets = span // SMOOTH_SECONDS + 1
    kinds = sorted({l["version"] if l["status"] == 0 else f"status {l['status']}"
                    for l in launches})
    fig, ax = plt.subplots(figsize=(11, 4))
    bottom = [0] * buckets
    for kind in kinds:
        counts = [0] * buckets
        for l in launches:
            if (l["version"] if l["status"] == 0 else f"status {l['status']}") == kind:
                counts[min(int(l["end"]) // SMOOTH_SECONDS, buckets - 1)] += 1
        ax.bar([i * SMOOTH_SECONDS for i in range(buckets)], counts, width=SMOOTH_SECONDS,
               bottom=bottom, align="edge", label=kind)
        bottom = [a + b for a, b in zip(bottom, counts)]
    for e in run["timeline"]:
        if "release" in e or "rollout" in e:
            label = (f"{e['release']}" + (" broken" if e.get("broken") else "") +
                     (f" {e['rollout']} %" if e.get("rollout", 100) != 100 else "")
                     if "release" in e else f"rollout {e['rollout']}")
            ax.axvline(e["t"], color="black", linestyle=":", linewidth=1)
            ax.text(e["t"], max(bottom) * 0.95, " " + label, fontsize=8, va="top")
    ax.set_xlabel("seconds since the first launch")
    ax.set_ylabel(f"launches ended per {SMOOTH_SECONDS} s")
    ax.set_title(f"{run['scenario']}: what each launch handed off")
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "releases.png"), dpi=90)
    plt.close(fig)


if __name__ == "__main__":
    print(write(sys.argv[1])["text"])
