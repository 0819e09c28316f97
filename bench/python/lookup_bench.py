#!/usr/bin/env python3
"""Throughput of the Python package, side by side in one run (a benchmark, not a test):

  lookup_many     over a list of N str (random prefixes of 1300000-1999999: each lookup
                  touches a cold line of the library's 1.4 MB prefix table), and over the same
                  list sorted (neighbouring prefixes, as in a list sorted by number)
  attribute       over a numpy object array, a numpy '<U11' array and a pandas Series of the
                  same N eleven-digit strings; over the same numbers as an int64 Series, a
                  float64 one (1% NaN) and an object Series of str and int, half and half
  one thread      lookup_many and attribute again with bulk calls held to the calling thread
                  (as KELMORA_THREADS=1 does): what each processor adds
  landlines       attribute over 200,000 landlines without and with extensions (111,110
                  distinct ones: a column with that many categories)
  phonenumbers    Debian's python3-phonenumbers, parse + geocode (zh) of the same numbers
                  (a sample of them: it is slow), for the ratio

Run it with the interpreter of an environment where the wheel is installed, e.g.
  /usr/bin/python3 -m venv --system-site-packages /tmp/kv
  /tmp/kv/bin/pip install --no-index --no-deps dist/kelmora-*.whl
  /tmp/kv/bin/python bench/python/lookup_bench.py [N]
Each figure is the best of 3 rounds (phonenumbers: 1 round).
"""
import random
import sys
import time

import numpy as np
import pandas as pd

import kelmora


def best(function, rounds=3):
    """The best wall time of `rounds` calls, and the CPU time of that round (of every thread:
    more than the wall time where a call looked up on several processors, less where the
    machine gave the process less than it asked for). The result is kept until the clocks
    stop, as a caller keeps it: freeing a million answers is not the call's time."""
    times = []
    for _ in range(rounds):
        start, cpu = time.perf_counter(), time.process_time()
        result = function()
        times.append((time.perf_counter() - start, time.process_time() - cpu))
        del result
    return min(times)


def on_one_thread(function):
    def call():
        before = kelmora._kelmora._threads(1)
        try:
            return function()
        finally:
            kelmora._kelmora._threads(before)
    return call


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rng = random.Random(25)
    texts = [f"1{rng.randrange(300000, 999999):06d}{rng.randrange(10000):04d}" for _ in range(n)]
    # The same numbers sorted, as new str made in that order (so the list's strings also lie in
    # memory in order): neighbouring prefixes, warm caches.
    ordered = [f"{v:011d}" for v in sorted(int(t) for t in texts)]
    ordered_series = pd.Series(ordered)
    objects = np.array(texts, dtype=object)
    fixed = np.array(texts)  # '<U11'
    series = pd.Series(texts)
    # The numbers as pandas reads a column of digits: int64, or float64 when a cell is blank
    # (one in a hundred here), and with an object column's str beside Python ints (read_excel).
    integers = pd.Series(np.array([int(t) for t in texts], dtype=np.int64))
    floats = integers.astype(np.float64)
    floats.iloc[::100] = np.nan
    mixed = pd.Series([int(t) if i % 2 else t for i, t in enumerate(texts)], dtype=object)
    found = sum(a.status == "found" for a in kelmora.lookup_many(texts))
    print(f"kelmora {kelmora.__version__} ({kelmora._kelmora.__file__})")
    print(f"{n} numbers, {found} of them found; best of 3", flush=True)
    rows = []
    for name, call in [
        ("lookup_many(list of str)", lambda: kelmora.lookup_many(texts)),
        ("lookup_many(the list sorted)", lambda: kelmora.lookup_many(ordered)),
        ("attribute(numpy object array)", lambda: kelmora.attribute(objects)),
        ("attribute(numpy <U11 array)", lambda: kelmora.attribute(fixed)),
        ("attribute(pandas Series)", lambda: kelmora.attribute(series)),
        ("attribute(pandas Series, sorted)", lambda: kelmora.attribute(ordered_series)),
        ("attribute(int64 Series)", lambda: kelmora.attribute(integers)),
        ("attribute(float64 Series, 1% NaN)", lambda: kelmora.attribute(floats)),
        ("attribute(object Series, half int)", lambda: kelmora.attribute(mixed)),
        ("lookup_many, one thread", on_one_thread(lambda: kelmora.lookup_many(texts))),
        ("attribute(pandas Series), one thread", on_one_thread(lambda: kelmora.attribute(series))),
    ]:
        seconds, cpu = best(call)
        rows.append((name, seconds, cpu, n))
    # 200,000 landlines, without an extension and with one of every extension of 1 to 5 digits
    # (111,110 of them, as many categories as the extension column can have).
    extensions = [f"{i:0{w}d}" for w in range(1, 6) for i in range(10**w)]
    landlines = [f"010-{12345678 + i % 1000:08d}" for i in range(200_000)]
    with_extensions = [f"{t}转{extensions[i % len(extensions)]}" for i, t in enumerate(landlines)]
    for name, lines in (("attribute(landlines, no extension)", landlines),
                        ("attribute(landlines, 111110 extensions)", with_extensions)):
        seconds, cpu = best(lambda: kelmora.attribute(lines))
        rows.append((name, seconds, cpu, len(lines)))

    try:
        import phonenumbers
        from phonenumbers import geocoder
    except ImportError:
        phonenumbers = None
    if phonenumbers is not None:
        sample = texts[: min(n, 100_000)]

        def parse_geocode():
            for t in sample:
                try:  # some texts it refuses (as kelmora answers them "invalid")
                    geocoder.description_for_number(phonenumbers.parse(t, "CN"), "zh")
                except phonenumbers.NumberParseException:
                    pass

        geocoder.description_for_number(phonenumbers.parse("13800138000", "CN"), "zh")  # data loaded
        seconds, cpu = best(parse_geocode, rounds=1)
        rows.append((f"phonenumbers parse+geocode ({len(sample)})", seconds, cpu, len(sample)))
    width = max(len(r[0]) for r in rows)
    print(f"{'':<{width}}  {'wall':>8}    {'M/s':>7}   {'CPU':>8}    {'M/s':>7}")
    for name, seconds, cpu, count in rows:
        print(f"{name:<{width}}  {seconds:8.3f} s  {count / seconds / 1e6:7.3f}   {cpu:8.3f} s  "
              f"{count / cpu / 1e6:7.3f}")
    if phonenumbers is not None:
        rate = lambda row, t: row[3] / t
        print(f"lookup_many / phonenumbers: {rate(rows[0], rows[0][1]) / rate(rows[-1], rows[-1][1]):.0f}x "
              f"by wall time, {rate(rows[0], rows[0][2]) / rate(rows[-1], rows[-1][2]):.0f}x by CPU time")


if __name__ == "__main__":
    main()
