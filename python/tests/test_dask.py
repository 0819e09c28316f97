"""kelmora.dask on a real cluster: a LocalCluster of two worker processes, compared in full with
kelmora-lookup on the same CSV file, also when a worker process is killed mid-run."""
import os
import random
import signal
import time

import pandas as pd
import pytest

import kelmora
import kelmora.dask

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

ROWS = 1_000_000


@pytest.fixture(scope="module")
def calls_csv(tmp_path_factory):
    """1 M call records: an id, the number as people write it, a note with commas and quotes."""
    path = tmp_path_factory.mktemp("dask") / "calls.csv"
    rng = random.Random(8786)
    styles = ["{}", "+86 {}", "0086-{}", "{}x", "", "86{}"]
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("id,phone,note\n")
        for i in range(ROWS):
            digits = f"1{rng.randrange(300000, 999999):06d}{rng.randrange(10000):04d}"
            phone = styles[i % len(styles)].format(digits)
            note = '"a, ""b"""' if i % 1000 == 0 else "NA" if i % 777 == 0 else f"n{i}"
            f.write(f"{i},{phone},{note}\n")
    return path


@pytest.fixture(scope="module")
def expected(calls_csv, kelmora_lookup, tmp_path_factory):
    out = tmp_path_factory.mktemp("dask") / "expected.csv"
    with open(out, "wb") as f:
        import subprocess

        subprocess.run([kelmora_lookup, "--no-progress", "--format", "csv", "-f", str(calls_csv),
                        "--column", "phone"], stdout=f, check=True)
    return pd.read_csv(out, dtype=str, keep_default_na=False)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as c:
            yield c


def _attributed(calls_csv):
    blocksize = os.path.getsize(calls_csv) // 10 + 1
    ddf = dd.read_csv(calls_csv, dtype=str, keep_default_na=False, blocksize=blocksize)
    assert ddf.npartitions >= 8
    return kelmora.dask.attribute(ddf, "phone")


def _assert_same(got, expected):
    assert list(got.columns) == ["id", "phone", "note", *kelmora.FIELDS]
    got = got.astype(str).reset_index(drop=True)
    assert len(got) == len(expected) == ROWS
    pd.testing.assert_frame_equal(got, expected, check_dtype=False)


def test_meta_names_the_columns_and_their_types(calls_csv):
    result = _attributed(calls_csv)
    assert list(result.columns) == ["id", "phone", "note", *kelmora.FIELDS]
    assert str(result.dtypes["city"]) == "category" and str(result.dtypes["number"]) == "object"
    with pytest.raises(KeyError, match="no column 'mobile'"):
        kelmora.dask.attribute(result, "mobile")
    with pytest.raises(ValueError, match="city"):
        kelmora.dask.attribute(result, "phone")
    numbers = dd.read_csv(calls_csv, blocksize=os.path.getsize(calls_csv) // 10 + 1,
                          usecols=["id"])
    with pytest.raises(TypeError, match="dtype=str"):
        kelmora.dask.attribute(numbers, "id")


def test_two_workers_give_kelmora_lookups_rows(client, calls_csv, expected):
    assert len(client.scheduler_info()["workers"]) == 2
    _assert_same(_attributed(calls_csv).compute(), expected)


def test_a_worker_killed_mid_run_still_gives_the_same_rows(client, calls_csv, expected):
    pids = client.run(os.getpid)
    assert len(set(pids.values()) - {os.getpid()}) == 2  # two worker processes of their own
    persisted = client.persist(_attributed(calls_csv))
    futures = distributed.futures_of(persisted)
    deadline = time.monotonic() + 300
    while not any(f.status == "finished" for f in futures):
        assert time.monotonic() < deadline, "no partition finished"
        time.sleep(0.005)
    done = sum(f.status == "finished" for f in futures)
    # The worker holding a finished partition: its result is lost with it and must be made again.
    finished = next(f for f in futures if f.status == "finished")
    victim = next(iter(next(iter(client.who_has([finished]).values()))))
    os.kill(pids[victim], signal.SIGKILL)
    assert done < len(futures), "the kill came after the run"
    _assert_same(persisted.compute(), expected)
    with pytest.raises(ProcessLookupError):
        os.kill(pids[victim], 0)
