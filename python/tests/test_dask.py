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
    # A field that an answer does not have is missing in the frame, "" in kelmora-lookup's CSV.
    got = got.astype(object).where(got.notna(), "").astype(str).reset_index(drop=True)
    assert len(got) == len(expected) == ROWS
    pd.testing.assert_frame_equal(got, expected, check_dtype=False)


def test_meta_names_the_columns_and_their_types(calls_csv):
    result = _attributed(calls_csv)
    assert list(result.columns) == ["id", "phone", "note", *kelmora.FIELDS]
    assert str(result.dtypes["city"]) == "category" and str(result.dtypes["number"]) == "object"
    with pytest.raises(KeyError, match="no column 'mobile'"):
        kelmora.dask.attribute(result, "mobile")
    # Attributed twice: the second answer's columns are the ones prefixed.
    again = kelmora.dask.attribute(result, "phone")
    assert list(again.columns) == [*result.columns, *("kelmora_" + f for f in kelmora.FIELDS)]
    flags = dd.from_pandas(pd.DataFrame({"flag": [True]}), npartitions=1)
    with pytest.raises(TypeError, match="'flag' holds bool, not phone numbers"):
        kelmora.dask.attribute(flags, "flag")
    with pytest.raises(TypeError, match="takes a Dask DataFrame"):
        kelmora.dask.attribute(pd.DataFrame({"phone": ["13800138000"]}), "phone")


CRM_HEADER = "id,name,phone,amount\n"
CRM = ("1,王伟,13800138000,10.5\n"
       "2,李娜,,3\n"
       "3,张敏,18912345678,7\n"
       "4,刘洋,10086,0\n")


@pytest.mark.parametrize("dtype,phone_dtype", [(str, "object"), (None, "float64"),
                                               ({"phone": "Int64"}, "Int64")])
def test_a_frame_with_a_name_column_keeps_it_on_two_workers(client, tmp_path, dtype, phone_dtype):
    """The README's lines as written, on a CRM export with a "name" column, its phone column
    read as text, as float64 (a blank cell) and as integers."""
    path = tmp_path / "crm.csv"
    path.write_text(CRM_HEADER + CRM * 50, encoding="utf-8")
    calls = dd.read_csv(path, dtype=dtype, keep_default_na=dtype is not str, blocksize=400)
    assert calls.npartitions >= 2 and str(calls.dtypes["phone"]) == phone_dtype
    kelmora.dask.attribute(calls, "phone").to_csv(str(tmp_path / "out-*.csv"), index=False)
    written = dd.read_csv(str(tmp_path / "out-*.csv"), dtype=str, keep_default_na=False).compute()
    names = ["id", "name", "phone", "amount", *kelmora.dask.answer_names(["name"])]
    assert list(written.columns) == names and "kelmora_name" in names
    assert len(written) == 200
    first = written.iloc[:4]
    assert list(first["name"]) == ["王伟", "李娜", "张敏", "刘洋"]
    assert list(first["number"]) == ["13800138000", "", "18912345678", "10086"]
    assert list(first["city"]) == ["北京", "", "常州", ""]
    assert list(first["kelmora_name"]) == ["", "", "", "中国移动客服"]
    assert list(first["status"])[1] == "invalid"
    # Each row as kelmora.attribute answers its phone column in one process.
    local = pd.read_csv(path, dtype=dtype, keep_default_na=dtype is not str)
    expected = kelmora.attribute(local["phone"]).astype(object).fillna("").astype(str)
    got = written[list(names[4:])].set_axis(list(kelmora.FIELDS), axis=1)
    pd.testing.assert_frame_equal(got.reset_index(drop=True), expected.reset_index(drop=True))


def test_prefix_names_every_answer_column(client, tmp_path):
    frame = pd.DataFrame({"name": ["王伟", "李娜"], "phone": [13800138000, 18912345678]})
    result = kelmora.dask.attribute(dd.from_pandas(frame, npartitions=2), "phone", prefix="k_")
    assert list(result.columns) == ["name", "phone", *("k_" + f for f in kelmora.FIELDS)]
    computed = result.compute()
    assert list(computed["k_city"]) == ["北京", "常州"] and list(computed["name"]) == ["王伟", "李娜"]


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


def test_corrections_reach_every_worker(client, tmp_path):
    fix = tmp_path / "fix.csv"
    fix.write_text("prefix,province,city\n1380013,广东,深圳\n", encoding="utf-8")
    phones = ["13800138000", "13900000000"] * 8
    ddf = dd.from_pandas(pd.DataFrame({"phone": phones}), npartitions=8)
    got = kelmora.dask.attribute(ddf, "phone", corrections=str(fix)).compute()
    assert set(client.run(lambda: os.getpid())) and len(client.scheduler_info()["workers"]) == 2
    assert list(got["city"].astype(str)) == ["深圳", "乌鲁木齐"] * 8
    assert list(got["source"].astype(str)) == ["correction", "data"] * 8
    # The next graph without corrections answers from the data again on every worker.
    again = kelmora.dask.attribute(ddf, "phone").compute()
    assert list(again["city"].astype(str)) == ["北京", "乌鲁木齐"] * 8
    bad = tmp_path / "bad.csv"
    bad.write_text("prefix,province\n1380013,北平\n", encoding="utf-8")
    with pytest.raises(ValueError, match=r"bad\.csv:2: province '北平' is not one of the data's"):
        kelmora.dask.attribute(ddf, "phone", corrections=str(bad))
