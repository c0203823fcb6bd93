#!/usr/bin/env python3
"""Peak resident memory of a command and of each process it starts.

    bench/peak_memory.py COMMAND [ARG...]

Prints one line: "seconds main_kb children max_child_kb total_kb pss_kb
uss_kb", where
main_kb is the command's own peak, children the number
of descendant processes seen, max_child_kb the highest peak of any one of
them and total_kb the highest sum of the resident sizes of the command and
its descendants at one moment; pss_kb the same for their proportional set
sizes, where a page shared by several processes (the libraries every
worker maps) counts once in all, not once in each; uss_kb the same for the
pages of one process alone (private clean and dirty), what one more
process adds. The processes are sampled from /proc every
10 ms (their VmHWM, so a peak between samples still counts, unless a
process ends within 10 ms of its peak). wait4's maximum is not used: it
folds in the children's peaks and this script's own size before exec. The command's output is discarded.
"""
import subprocess
import sys
import time


def status_kb(pid, field, name="status"):
    try:
        with open(f"/proc/{pid}/{name}") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(root):
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as children:
                kids = [int(k) for k in children.read().split()]
        except OSError:
            kids = []
        found.extend(kids)
        todo.extend(kids)
    return found


def main():
    start = time.monotonic()
    process = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    child_peak = {}
    main_peak = total_peak = pss_peak = uss_peak = 0
    while True:
        main_peak = max(main_peak, status_kb(process.pid, "VmHWM"))
        total = pss = uss = 0
        for pid in [process.pid] + descendants(process.pid):
            if pid != process.pid:
                child_peak[pid] = max(child_peak.get(pid, 0),
                                      status_kb(pid, "VmHWM"))
            total += status_kb(pid, "VmRSS")
            pss += status_kb(pid, "Pss", "smaps_rollup")
            uss += (status_kb(pid, "Private_Clean", "smaps_rollup") +
                    status_kb(pid, "Private_Dirty", "smaps_rollup"))
        total_peak = max(total_peak, total)
        pss_peak = max(pss_peak, pss)
        uss_peak = max(uss_peak, uss)
        if process.poll() is not None:
            break
        time.sleep(0.01)
    seconds = time.monotonic() - start
    print(f"{seconds:.2f} {main_peak} {len(child_peak)} "
          f"{max(child_peak.values(), default=0)} {total_peak} {pss_peak} "
          f"{uss_peak}")


main()
