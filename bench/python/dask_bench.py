#!/usr/bin/env python3
"""kelmora.dask.attribute on two worker processes against one process, on one CSV file of N
rows (a benchmark, not a test), and where the time goes.

  one process       the same Dask graph on the synchronous scheduler (no pickling, no network)
  pandas            pd.read_csv of the whole file + kelmora.attribute, no Dask at all
  two workers       distributed.LocalCluster(n_workers=2, threads_per_worker=1)
  phases            read_csv alone and attribute alone (one process), and, for the cluster,
                    the sum of task compute times from the task stream against the wall time
                    (the rest is scheduling and moving results), and the cost of bringing the
                    whole result back to this process (serialisation) versus reducing it on
                    the workers (a count by province).

  /tmp/kv/bin/python bench/python/dask_bench.py [N] [CSV]   (default 10 000 000 rows, a file
  written once to /tmp/kelmora-dask-bench-N.csv)
"""
import os
import random
import sys
import time

import dask
import dask.dataframe as dd
import distributed
import pandas as pd

import kelmora
import kelmora.dask


def write_csv(path, n):
    rng = random.Random(8786)
    with open(path + ".part", "w") as f:
        f.write("id,phone\n")
        for start in range(0, n, 100_000):
            f.write("".join(f"{i},1{rng.randrange(300000, 999999):06d}{rng.randrange(10000):04d}\n"
                            for i in range(start, min(n, start + 100_000))))
    os.replace(path + ".part", path)


def timed(what, function):
    start = time.perf_counter()
    value = function()
    seconds = time.perf_counter() - start
    print(f"  {what:<58} {seconds:7.2f} s", flush=True)
    return seconds, value


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    path = sys.argv[2] if len(sys.argv) > 2 else f"/tmp/kelmora-dask-bench-{n}.csv"
    if not os.path.exists(path):
        write_csv(path, n)
    size = os.path.getsize(path)
    blocksize = 16 * 1024 * 1024
    ddf = dd.read_csv(path, dtype=str, keep_default_na=False, blocksize=blocksize)
    result = kelmora.dask.attribute(ddf, "phone")
    by_province = result.groupby("province", observed=True).size()
    print(f"{n} rows, {size / 1e6:.0f} MB, {ddf.npartitions} partitions of {blocksize >> 20} MiB, "
          f"{os.cpu_count()} CPUs")

    print("one process:")
    with dask.config.set(scheduler="synchronous"):
        read, parts = timed("read_csv, all partitions", lambda: ddf.compute())
        lookup, _ = timed("attribute on the rows in memory", lambda: kelmora.attribute(parts["phone"]))
        one, _ = timed("the graph: attribute, whole result here", lambda: result.compute())
        one_reduced, _ = timed("the graph: attribute, count by province", lambda: by_province.compute())
    del parts
    plain, _ = timed("pandas: read_csv + attribute, no Dask",
                     lambda: kelmora.attribute(pd.read_csv(path, dtype=str, keep_default_na=False)["phone"]))

    print("two worker processes (LocalCluster):")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        client.run(lambda: __import__("kelmora"))  # the module loaded before the clock starts
        two_reduced, _ = timed("attribute, count by province (reduced on the workers)",
                               lambda: by_province.compute())
        with distributed.get_task_stream(client) as stream:
            two, _ = timed("attribute, whole result here", lambda: result.compute())
        compute = sum(
            sum(s["stop"] - s["start"] for s in t["startstops"] if s["action"] == "compute")
            for t in stream.data)
        transfer = sum(
            sum(s["stop"] - s["start"] for s in t["startstops"] if s["action"] == "transfer")
            for t in stream.data)
        print(f"  task compute time summed over both workers: {compute:.2f} s "
              f"(= {compute / 2:.2f} s of wall time on 2 workers); inter-worker transfer {transfer:.2f} s")
    print("ratios (one process / two workers):")
    print(f"  count by province:  {one_reduced:.2f} / {two_reduced:.2f} = {one_reduced / two_reduced:.2f}x")
    print(f"  whole result here:  {one:.2f} / {two:.2f} = {one / two:.2f}x")
    print(f"  rows/s, two workers reduced: {n / two_reduced / 1e6:.2f} M; one process: "
          f"{n / one_reduced / 1e6:.2f} M; read_csv alone {n / read / 1e6:.2f} M; "
          f"attribute alone {n / lookup / 1e6:.2f} M; pandas whole {n / plain / 1e6:.2f} M")


if __name__ == "__main__":
    main()
