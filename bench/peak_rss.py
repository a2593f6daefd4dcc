#!/usr/bin/env python3
"""Runs a command and prints the peak resident memory of it and all its descendants together
(the program and the worker processes it starts), sampled every 5 ms, in MB."""
import os
import subprocess
import sys
import time


def tree_rss_kb(root):
    children = {}
    rss = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/statm") as f:
                pages = int(f.read().split()[1])
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(pid))
        rss[int(pid)] = pages * os.sysconf("SC_PAGE_SIZE") // 1024
    total, largest_child, todo = 0, 0, [root]
    while todo:
        pid = todo.pop()
        total += rss.get(pid, 0)
        if pid != root:
            largest_child = max(largest_child, rss.get(pid, 0))
        todo.extend(children.get(pid, []))
    return total, rss.get(root, 0), largest_child


def main():
    with open(os.devnull, "w") as null:
        child = subprocess.Popen(sys.argv[1:], stdout=null, stderr=null)
        peak = [0, 0, 0]
        while child.poll() is None:
            peak = [max(a, b) for a, b in zip(peak, tree_rss_kb(child.pid))]
            time.sleep(0.005)
    tree, own, worker = (p / 1024 for p in peak)
    print(f"{tree:.1f} MB peak (process tree; the program {own:.1f} MB, largest child "
          f"{worker:.1f} MB), exit {child.returncode}")


main()
