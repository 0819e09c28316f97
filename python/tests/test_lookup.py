"""kelmora.lookup, lookup_many and attribute as a Python user calls them."""
import os
import pickle
import shutil
import signal
import subprocess
import sys
import threading

import numpy as np
import pandas as pd
import pytest

import kelmora
from conftest import frame_rows, run_lookup

MOBILE = ("mobile", "", "", "", "", "data")  # kind, name, country_code, country, extension, source
BEIJING = ("found", "", "13800138000", "移动", "GSM", "北京", "北京", "100000", "010") + MOBILE
CHANGZHOU = ("found", "", "18912345678", "电信", "天翼", "江苏", "常州", "213000", "0519") + MOBILE
EMPTY = ("",) * 12
BAD_CHARACTER = "holds a character other than digits, spaces, hyphens, brackets and an extension mark"

# text -> the whole answer, in kelmora.FIELDS order
CASES = [
    ("13800138000", BEIJING),
    ("+86 138 0013 8000", BEIJING),
    ("0086-138-0013-8000", BEIJING),
    ("8613800138000", BEIJING),
    ("１３８００１３８０００", BEIJING),  # full-width digits
    ("+86 189-1234-5678", CHANGZHOU),
    ("16000001234", ("unknown", "prefix not in the data", "16000001234") + ("",) * 6 + MOBILE),
    ("12000000000", ("invalid", "no mobile segment 120", "") + EMPTY),
    ("", ("invalid", "no digits", "") + EMPTY),
    ("1380013800", ("invalid", "fewer than 11 digits", "") + EMPTY),
    ("138001380001", ("invalid", "more than 11 digits", "") + EMPTY),
    ("23800138000", ("invalid",
                     "a landline number begins with 0 and its area code, a mobile number with 1",
                     "") + EMPTY),
    ("010-12345678转8001", ("found", "", "01012345678", "", "", "北京", "北京", "100000", "010",
                           "fixed_line", "", "", "", "8001", "data")),
    ("+852 2123 4567", ("found", "", "+85221234567") + ("",) * 6
     + ("international", "", "852", "香港", "", "data")),
    ("10086", ("found", "", "10086", "移动") + ("",) * 5 + ("carrier_service", "中国移动客服", "",
                                                             "", "", "data")),
    ("+999 138 0013 8000", ("invalid", "no such country code", "") + EMPTY),
    ("138o0138000", ("invalid", BAD_CHARACTER, "") + EMPTY),
    ("1380013\x008000", ("invalid", BAD_CHARACTER, "") + EMPTY),
    ("13800\ud800138000", ("invalid", "not valid UTF-8", "") + EMPTY),  # a lone surrogate
]


def test_installed_package_is_imported_not_the_source_tree():
    source = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "kelmora"))
    assert not os.path.realpath(kelmora.__file__).startswith(source)
    assert kelmora._kelmora.__file__.endswith(".so")


@pytest.mark.parametrize("text,expected", CASES)
def test_lookup_answers(text, expected):
    answer = kelmora.lookup(text)
    assert tuple(answer) == expected
    assert answer._asdict() == dict(zip(kelmora.FIELDS, expected))
    assert answer.status == expected[0] and answer.area_code == expected[8]


def test_answer_is_an_immutable_named_tuple():
    answer = kelmora.lookup("13800138000")
    assert isinstance(answer, kelmora.Answer) and isinstance(answer, tuple)
    assert answer._fields == kelmora.FIELDS
    with pytest.raises(AttributeError):
        answer.city = "上海"
    with pytest.raises(TypeError):
        answer[0] = "invalid"
    assert answer == kelmora.lookup("+86 13800138000")
    assert hash(answer) == hash(kelmora.lookup("+86 13800138000"))
    assert "city='北京'" in repr(answer)
    # Answers travel between processes (Dask, multiprocessing) as themselves.
    again = pickle.loads(pickle.dumps(answer))
    assert again == answer and type(again) is kelmora.Answer


def test_fields_are_kelmora_lookups_columns(kelmora_lookup):
    header = run_lookup(kelmora_lookup, ["13800138000"])[0]
    assert tuple(header[1:]) == kelmora.FIELDS  # after the input column


@pytest.mark.parametrize("bad", [13800138000, b"13800138000", None, 1.5])
def test_lookup_refuses_what_is_not_text(bad):
    with pytest.raises(TypeError, match=type(bad).__name__):
        kelmora.lookup(bad)


def test_lookup_many_answers_in_order_from_any_iterable():
    texts = [c[0] for c in CASES]
    expected = [c[1] for c in CASES]
    assert [tuple(a) for a in kelmora.lookup_many(texts)] == expected
    assert [tuple(a) for a in kelmora.lookup_many(tuple(texts))] == expected
    assert [tuple(a) for a in kelmora.lookup_many(t for t in texts)] == expected
    assert kelmora.lookup_many([]) == []
    # More than one chunk of the bulk path, each answer where its text was.
    many = [f"138{i:08d}" for i in range(10000)]
    answers = kelmora.lookup_many(many)
    assert [a.number for a in answers] == many


@pytest.mark.parametrize("bad,position", [(["13800138000", True], 1), ([None], 0),
                                          (["x"] * 20000 + [b"1"], 20000)])
def test_lookup_many_names_the_position_of_what_is_not_text(bad, position):
    with pytest.raises(TypeError, match=rf"item {position} is"):
        kelmora.lookup_many(bad)
    assert kelmora.lookup_many(["13800138000"] * 10000)[-1].city == "北京"  # nothing left behind


# Bulk calls read, look up and answer in chunks: at every size around a chunk's edges, each
# answer is the one lookup() gives for its text, in its place.
@pytest.mark.parametrize("size", [1, 255, 256, 257, 1024, 8193])
def test_bulk_answers_are_single_answers_at_every_chunk_edge(size):
    kinds = ["13800138000", "0755-12345678", "95588", "+852 2123 4567", "tel:1", "13447100000"]
    texts = [f"1{300000 + (i * 7919) % 700000:06d}{i % 10000:04d}" if i % 3 else kinds[i % 6]
             for i in range(size)]
    expected = [tuple(kelmora.lookup(t)) for t in texts]
    assert [tuple(a) for a in kelmora.lookup_many(texts)] == expected
    assert _rows(kelmora.attribute(pd.Series(texts))) == [tuple(str(v) for v in e) for e in expected]


@pytest.fixture(params=[1, 2, 3])
def threads(request):
    """Bulk calls with this many threads (each takes blocks of 4096 rows, one thread per 16384
    rows at most), whatever the machine has."""
    before = kelmora._kelmora._threads(request.param)
    yield request.param
    kelmora._kelmora._threads(before)


# Every text of CASES, each one where a block of rows ends and the next begins, among plain
# numbers: ASCII texts are read by the threads, the others (full-width digits, a lone
# surrogate, None) with the GIL afterwards, and both must land in their own rows.
EDGES = [0, 1, 4095, 4096, 4097, 8191, 8192, 16383, 16384, 40959, 40960]


def _texts_with_cases_at_edges(size):
    texts = [f"1{300000 + (i * 7919) % 700000:06d}{i % 10000:04d}" for i in range(size)]
    for n, edge in enumerate(EDGES + [size - 2]):
        for j, (text, _) in enumerate(CASES):
            texts[(edge + j * 4096 * (n % 2)) % size] = text
    texts[-1] = CASES[0][0]
    return texts


def test_bulk_calls_on_threads_answer_as_lookup_does(threads):
    texts = _texts_with_cases_at_edges(60000)
    expected = [tuple(kelmora.lookup(t)) for t in texts]
    assert [tuple(a) for a in kelmora.lookup_many(texts)] == expected
    with_none = texts[:4096] + [None] + texts[4097:]
    frame = kelmora.attribute(pd.Series(with_none))
    rows = [tuple(str(v) for v in e) for e in expected]
    rows[4096] = ("invalid", "no digits", "") + ("",) * (len(kelmora.FIELDS) - 3)
    assert _rows(frame) == rows
    # Each number is its input object where it is that text, whichever thread read it.
    assert all(n is t for n, t in zip(frame["number"], with_none) if n == t)
    fixed = np.array(texts)
    assert _rows(kelmora.attribute(fixed)) == [tuple(a) for a in kelmora.lookup_many(list(fixed))]


NO_THREADS = """
#include <errno.h>
#include <pthread.h>
int pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
  (void)t; (void)a; (void)f; (void)arg;
  return EAGAIN;
}
"""


def test_bulk_calls_answer_when_the_system_gives_no_thread(tmp_path):
    # A process at its thread limit: every thread the bulk calls ask for is refused, and the
    # calling thread does all the work.
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the refusing pthread_create")
    (tmp_path / "no_threads.c").write_text(NO_THREADS)
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(tmp_path / "no_threads.so"),
                    str(tmp_path / "no_threads.c")], check=True)
    script = ("import kelmora, pandas as pd, threading\n"
              "kelmora._kelmora._threads(4)\n"
              "texts = ['13800138000', '+852 2123 4567', None] * 40000\n"
              "f = kelmora.attribute(pd.Series(texts))\n"
              "a = kelmora.lookup_many([t or '' for t in texts])\n"
              "print(len(f), f.city.iloc[-3], f.country.iloc[-2], f.status.iloc[-1], len(a),"
              " a[-3].city, a[-2].country, a[-1].reason, threading.active_count(), sep='|')\n")
    # After what is preloaded already: a sanitizer's runtime must come first (and then its own
    # pthread_create is the one called, so under a sanitizer this test shows less).
    preload = (os.environ.get("LD_PRELOAD", "") + " " + str(tmp_path / "no_threads.so")).strip()
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env={**os.environ, "LD_PRELOAD": preload}, cwd=os.path.dirname(__file__))
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "120000|北京|香港|invalid|120000|北京|香港|no digits|1"


@pytest.mark.parametrize("value,outcome", [
    ("3", "3 found"), (" 1 ", "1 found"), ("", "default found"),
    ("many", "KELMORA_THREADS is 'many': it takes a count of threads from 1 to 64"),
    ("65", "KELMORA_THREADS is '65'"), ("-1", "KELMORA_THREADS is '-1'"),
])
def test_threads_from_the_environment(value, outcome):
    script = ("import kelmora, os\n"
              "before = kelmora._kelmora._threads(0)\n"
              "now = kelmora._kelmora._threads(before)\n"
              "print(before if os.environ['KELMORA_THREADS'].strip() else 'default',"
              " kelmora.lookup_many(['13800138000'] * 40000)[-1].status)\n")
    run = subprocess.run([sys.executable, "-c", script], env={**os.environ, "KELMORA_THREADS": value},
                         capture_output=True, text=True, cwd=os.path.dirname(__file__))
    if outcome.startswith("KELMORA"):
        assert run.returncode != 0 and "ValueError: " + outcome in run.stderr
    else:
        assert run.returncode == 0 and run.stdout.strip() == outcome, run.stderr


def test_bulk_calls_on_threads_name_the_first_item_that_is_not_text(threads):
    texts = ["13800138000"] * 60000
    texts[50000], texts[30001] = 7, b"13800138000"
    for call in (kelmora.lookup_many, lambda t: kelmora.attribute(pd.Series(t))):
        with pytest.raises(TypeError, match=r"item 30001 is bytes"):
            call(texts)


@pytest.mark.parametrize("call", [kelmora.lookup_many, kelmora.attribute])
def test_bulk_calls_refuse_one_text_and_what_is_not_iterable(call):
    with pytest.raises(TypeError, match="use lookup"):
        call("13800138000")  # not eleven answers, one per character
    with pytest.raises(TypeError):
        call(5)


_rows = frame_rows


def test_attribute_keeps_the_series_index_and_makes_places_categorical():
    texts = pd.Series([c[0] for c in CASES], index=[f"r{i}" for i in range(len(CASES))])
    frame = kelmora.attribute(texts)
    assert list(frame.columns) == list(kelmora.FIELDS)
    assert frame.index.equals(texts.index)
    assert _rows(frame) == [c[1] for c in CASES]
    for name in kelmora.FIELDS:
        expected = object if name == "number" else "category"
        assert frame[name].dtype == expected, name
    assert set(frame["carrier"].cat.categories) == {"移动", "电信"}


def test_attribute_answers_missing_values_as_invalid_rows():
    texts = pd.Series(["13800138000", None, np.nan, pd.NA, "18912345678"], index=[5, 4, 3, 2, 1])
    frame = kelmora.attribute(texts)
    assert list(frame["status"]) == ["found", "invalid", "invalid", "invalid", "found"]
    assert list(frame["reason"])[1:4] == ["no digits"] * 3
    assert list(frame.index) == [5, 4, 3, 2, 1]
    # pandas' own string type carries NA the same way
    typed = kelmora.attribute(pd.Series(["13800138000", None], dtype="string"))
    assert list(typed["status"]) == ["found", "invalid"]


def test_attribute_leaves_fields_an_answer_lacks_missing():
    texts = pd.Series(["13800138000", "010-12345678转8001", "abc", None, "18912345678"])
    frame = kelmora.attribute(texts)
    assert list(frame["number"]) == ["13800138000", "01012345678", None, None, "18912345678"]
    assert frame["extension"].isna().tolist() == [True, False, True, True, True]
    assert frame["carrier"].isna().tolist() == [False, True, True, True, False]
    assert frame["reason"].isna().tolist() == [True, True, False, False, True]
    for name in kelmora.FIELDS:
        if name != "number":
            assert "" not in frame[name].cat.categories, name
    assert len(frame.dropna(subset=["number"])) == 3
    # No group of rows without a place: groupby leaves them out.
    sizes = frame.groupby(["province", "carrier"], observed=True).size()
    assert sizes.to_dict() == {("北京", "移动"): 1, ("江苏", "电信"): 1}
    # A one-off answer keeps "" for the same fields: it is a tuple of str.
    assert kelmora.lookup("abc").number == "" and kelmora.lookup_many([""])[0].city == ""


def test_attribute_codes_a_column_with_as_many_categories_as_rows():
    # Every extension of 1 to 5 digits once, and each again: codes of 4 bytes, each row's own.
    extensions = [f"{i:0{w}d}" for w in range(1, 6) for i in range(10 ** w)]
    texts = [f"010-12345678转{e}" for e in extensions] * 2
    frame = kelmora.attribute(texts)
    assert frame["extension"].astype(str).tolist() == extensions * 2
    assert len(frame["extension"].cat.categories) == len(extensions) == 111110
    assert set(frame["city"]) == {"北京"}


@pytest.mark.parametrize("values", [
    np.array(["13800138000", "18912345678"]),
    np.array(["13800138000", "18912345678"], dtype=object),
    ["13800138000", "18912345678"],
    pd.Index(["13800138000", "18912345678"]),
    (t for t in ["13800138000", "18912345678"]),  # read once
])
def test_attribute_takes_arrays_and_sequences(values):
    frame = kelmora.attribute(values)
    assert _rows(frame) == [BEIJING, CHANGZHOU]
    assert list(frame.index) == [0, 1]


@pytest.mark.parametrize("values,position", [
    (pd.Series(["13800138000", True]), 1),
    (np.array([b"1", 1], dtype=object), 0),
    (pd.Series(["13800138000", None, b"1"]), 2),
    (pd.Series(["13800138000"] * 20000 + [1.5j]), 20000),  # many chunks after the first
])
def test_attribute_names_the_position_of_what_is_not_text(values, position):
    with pytest.raises(TypeError, match=rf"item {position} is"):
        kelmora.attribute(values)


@pytest.mark.parametrize("values,numbers", [
    # Every number is its input as given: the column is made from the inputs.
    (np.array(["13800138000", "18912345678"] * 3, dtype=object), ["13800138000", "18912345678"] * 3),
    (pd.Series(["13800138000", "18912345678"]), ["13800138000", "18912345678"]),
    (["13800138000", "18912345678"], ["13800138000", "18912345678"]),
    # Some are rewritten or missing: the column is the numbers read.
    (np.array(["13800138000", "+86 189 1234 5678"], dtype=object), ["13800138000", "18912345678"]),
    (pd.Series(["13800138000", None]), ["13800138000", None]),
])
def test_attribute_number_column_belongs_to_the_frame(values, numbers):
    before = list(values)
    frame = kelmora.attribute(values)
    assert list(frame["number"]) == numbers
    assert frame["number"].dtype == object
    frame.loc[0, "number"] = "changed"
    assert list(values) == before  # the caller's data is not the frame's column


def test_attribute_reads_fixed_width_arrays_as_their_str_would_be_read():
    # numpy's '<U' arrays are read from their buffer: each item must be answered as the str that
    # numpy gives for it (NUL padding dropped), whatever its characters.
    texts = [text for text, _ in CASES] + ["", "1380013800\x00", "\U0001F4F1 13800138000",
                                           "+86 138 0013 8000 \u8f6c 12", "0755-1234567-8"]
    array = np.array(texts)
    assert array.dtype.kind == "U"
    expected = [tuple(a) for a in kelmora.lookup_many(list(array))]  # numpy's own str of each
    # In either byte order (an array read from a file written on another machine).
    for ordered in (array, array.astype(">U40"), array.astype("<U40")):
        assert _rows(kelmora.attribute(ordered)) == expected, ordered.dtype
        assert _rows(kelmora.attribute(ordered[::-2])) == expected[::-2]  # a strided view
    assert [e[0] for e in expected[: len(CASES)]] == [c[1][0] for c in CASES]
    # The number column is written into an array made for it; nothing else is written into.
    for wrong in ([None] * len(texts), np.empty(len(texts) + 1, dtype=object),
                  np.empty(len(texts), dtype=np.int64), np.empty((len(texts), 1), dtype=object),
                  np.empty(2 * len(texts), dtype=object)[::2]):
        with pytest.raises(TypeError, match="writes into a new one-dimensional object array"):
            kelmora._kelmora._columns_ucs4(array, wrong)


def test_attribute_of_nothing_and_of_two_dimensions():
    frame = kelmora.attribute(pd.Series([], dtype=object))
    assert len(frame) == 0 and list(frame.columns) == list(kelmora.FIELDS)
    with pytest.raises(ValueError, match="one-dimensional"):
        kelmora.attribute(np.array([["13800138000"]]))


def test_many_threads_at_once_get_the_same_answers():
    texts = [f"1{p:06d}{i % 10000:04d}" for i, p in enumerate(range(300000, 999999, 37))]
    expected = kelmora.lookup_many(texts)
    results = [None] * 8
    errors = []

    def work(slot):
        try:
            if slot % 2:
                results[slot] = kelmora.lookup_many(texts)
            else:
                results[slot] = _rows(kelmora.attribute(pd.Series(texts)))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for r in results:
        assert [tuple(a) for a in r] == [tuple(a) for a in expected]


def test_a_list_changed_by_another_thread_meanwhile_is_answered_as_it_was_taken():
    shared = [f"138{i:08d}" for i in range(50000)]
    stop = threading.Event()

    def change():
        i = 0
        while not stop.is_set():
            shared[i % len(shared)] = f"1890000{i % 10000:04d}"  # the old str is freed
            i += 1

    changer = threading.Thread(target=change)
    changer.start()
    try:
        for _ in range(20):
            answers = kelmora.lookup_many(shared)
            assert len(answers) == len(shared)
            assert {a.status for a in answers} == {"found"}
            assert {a.number[:3] for a in answers} <= {"138", "189"}
    finally:
        stop.set()
        changer.join()


@pytest.mark.skipif("libtsan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the caller's own data race, which ThreadSanitizer rightly reports")
def test_an_array_written_by_another_thread_meanwhile_gives_whole_rows(threads):
    # Each row's fields come from one read of its text: a row is one of the three answers, never
    # a mix of what its text was before and after the other thread wrote it.
    values = ["13800138000", "18912345678", "abc"]
    whole = {("found", "13800138000", "北京"), ("found", "18912345678", "常州"),
             ("invalid", None, None)}
    array = np.array(values * 70000, dtype="<U11")
    stop = threading.Event()

    def write():
        i = 0
        while not stop.is_set():
            array[(i * 7919) % len(array)] = values[i % 3]
            i += 1

    writer = threading.Thread(target=write)
    writer.start()
    try:
        for _ in range(6):
            frame = kelmora.attribute(array)
            city = frame["city"].astype(object).where(frame["city"].notna(), None)
            rows = set(zip(frame["status"].astype(str), frame["number"], city))
            assert rows <= whole, rows - whole
    finally:
        stop.set()
        writer.join()


@pytest.fixture(scope="module")
def ten_million():
    return [f"1{300000 + (i * 7919) % 700000:06d}{i % 10000:04d}" for i in range(100_000)] * 100


@pytest.mark.parametrize("call,make", [  # each call gives its answers as rows of text
    (lambda texts: [tuple(a) for a in kelmora.lookup_many(texts)], list),
    (lambda texts: _rows(kelmora.attribute(texts)), pd.Series),
    (lambda texts: _rows(kelmora.attribute(texts)), np.array),
], ids=["lookup_many", "attribute(Series)", "attribute('<U11')"])
def test_ctrl_c_stops_a_bulk_call(call, make, ten_million):
    # SIGINT from another thread while the main thread is in the extension, as Ctrl-C sends it:
    # the call raises KeyboardInterrupt instead of finishing its ten million rows, and the next
    # call answers.
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    texts = make(ten_million)
    threads_before = threading.active_count()
    sender = threading.Timer(0.2, signal.pthread_kill,
                             (threading.main_thread().ident, signal.SIGINT))
    ended = []  # how the extension's bulk function ended: "c_return", or "c_exception"

    def profile(frame, event, function):
        if getattr(function, "__name__", "") in ("lookup_many", "_columns", "_columns_ucs4") and \
                getattr(function, "__module__", "") == "kelmora._kelmora":
            if event == "c_call":
                sender.start()
            else:
                ended.append(event)

    sys.setprofile(profile)
    try:
        with pytest.raises(KeyboardInterrupt):
            call(texts)
    finally:
        sys.setprofile(None)
        sender.cancel()
        if sender.is_alive():
            sender.join()
    # Stopped in the call, not raised once it had done all the rows.
    assert ended == ["c_exception"]
    assert threading.active_count() == threads_before
    few = make(ten_million[:50000])
    assert call(few) == [tuple(kelmora.lookup(t)) for t in ten_million[:50000]]


def test_help_reads_as_a_manual():
    doc = kelmora.__doc__
    for word in ("lookup_many", "attribute", "Categorical", "TypeError", "kelmora.dask", "_asdict"):
        assert word in doc
    for function in (kelmora.lookup, kelmora.lookup_many, kelmora.attribute):
        assert len(function.__doc__) > 100


# A garbage collection can start whenever a call makes a Python object, and run finalizers and
# gc.callbacks that call in again, or that let another thread call in. Each script checks its
# answers and prints "ok"; a use of freed memory fails it under the sanitizer build.
COLLECTIONS_THAT_CALL_IN = {
    "a finalizer calls lookup_many while lookup_many builds answers": """
many = [f"1{p:06d}0000" for p in range(300000, 1000000, 97)]
class Bomb:
    armed = True
    def __init__(self): self.cycle = self
    def __del__(self):
        if Bomb.armed:
            Bomb.armed = False
            Bomb.inner = kelmora.lookup_many(many)
gc.collect(); Bomb(); gc.set_threshold(10)
out = kelmora.lookup_many(["13800138000"] * 1000)
gc.set_threshold(700)
assert not Bomb.armed and [tuple(a) for a in Bomb.inner] == expected(many)
assert all(tuple(a) == tuple(kelmora.lookup("13800138000")) for a in out)
""",
    "a finalizer calls lookup_many while lookup builds its answer": """
many = [f"1{p:06d}0000" for p in range(300000, 1000000, 97)]
class Bomb:
    armed = True
    def __init__(self): self.cycle = self
    def __del__(self):
        if Bomb.armed:
            Bomb.armed = False
            Bomb.inner = kelmora.lookup_many(many)
gc.collect(); Bomb(); gc.set_threshold(1)
out = kelmora.lookup("13800138000")
gc.set_threshold(700)
assert not Bomb.armed and [tuple(a) for a in Bomb.inner] == expected(many)
assert out.city == "北京" and out.number == "13800138000" and out.carrier == "移动"
""",
    "a gc callback lets another thread's lookup_many run": """
import threading, time
def texts(offset, k):
    return [f"1{p:06d}0000" for p in range(300000 + offset + k, 1000000, 331)]
gc.callbacks.append(lambda phase, info: time.sleep(0))
results = [[], []]
def work(k):
    for offset in range(0, 40, 2):
        results[k].append([tuple(a) for a in kelmora.lookup_many(texts(offset, k))])
threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
for t in threads: t.start()
for t in threads: t.join()
gc.callbacks.clear()
assert all(r == [expected(texts(offset, k)) for offset in range(0, 40, 2)]
           for k, r in enumerate(results))
""",
}


@pytest.mark.parametrize("script", COLLECTIONS_THAT_CALL_IN.values(),
                         ids=COLLECTIONS_THAT_CALL_IN.keys())
def test_a_collection_that_calls_in_during_a_call(script):
    prelude = ("import gc, kelmora\n"
               "def expected(texts):\n"
               "    gc.disable()\n"
               "    try:\n"
               "        return [tuple(kelmora.lookup(t)) for t in texts]\n"
               "    finally:\n"
               "        gc.enable()\n")
    run = subprocess.run([sys.executable, "-c", prelude + script + "print('ok')\n"],
                         capture_output=True, text=True, cwd=os.path.dirname(__file__))
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stderr[-3000:]


def test_data_version_and_corrections(tmp_path):
    assert kelmora.DATA_VERSION == "2025-02-01"
    assert "phone2region" in kelmora.DATA_SOURCE
    fix = tmp_path / "fix.csv"
    fix.write_text("prefix,province,city,carrier\n1380013,广东,深圳,\n1610000,北京,北京,广电\n",
                   encoding="utf-8")
    bad = tmp_path / "bad.csv"
    bad.write_text("prefix,city\n1380013,天津\n1380013,上海\n", encoding="utf-8")
    try:
        assert kelmora.load_corrections(fix) == 2
        answer = kelmora.lookup("13800138000")
        assert (answer.province, answer.city, answer.area_code, answer.source) == (
            "广东", "深圳", "0755", "correction")
        assert kelmora.lookup("16100001234").carrier == "广电"
        assert list(kelmora.attribute(pd.Series(["13800138000", "13900000000"]))["source"]) == [
            "correction", "data"]
        with pytest.raises(ValueError, match=r"bad\.csv:3: prefix 1380013 was given other values on line 2"):
            kelmora.load_corrections(bad)
        assert kelmora.lookup("13800138000").city == "深圳"  # the corrections before stay
    finally:
        assert kelmora.load_corrections(None) == 0
    assert kelmora.lookup("13800138000").source == "data"
