"""The lookup over a Dask DataFrame, on one machine or on a cluster.

    import dask.dataframe as dd
    from distributed import Client
    import kelmora.dask
    client = Client("tcp://scheduler:8786")          # or Client() for this machine alone
    calls = dd.read_csv("/logs/calls-*.csv", dtype=str, keep_default_na=False)
    kelmora.dask.attribute(calls, "phone").to_csv("/logs/attributed-*.csv", index=False)

The result is the frame with the answer's columns (kelmora.FIELDS) after its own, as
``kelmora-lookup --column phone`` writes them. The frame's columns keep their names; an answer
column whose name the frame already has (a CRM export's "name") gets "kelmora_" before it, and
``prefix="k_"`` puts "k_" before every answer column (``answer_names()`` gives the names).

Every worker needs the package kelmora (``pip install kelmora-*.whl`` or Debian's
``python3-kelmora``); the data travels inside it, so nothing else is shipped to the workers.
A partition is looked up on one thread per processor of its worker's machine; workers that run
one task per core already can be started with KELMORA_THREADS=1 in their environment.

Let the workers write the result (``to_csv``, ``to_parquet``) or reduce it (``groupby``,
``value_counts``): ``compute()`` of every row brings them all into this one process, which
costs more than the lookup (10 M rows: the lookup ~7 s, the transfer ~30 s on two cores).

Read the number column as text (``dtype=str``): "+86 138 0013 8000" and a landline's leading 0
then reach the lookup as written, and Excel's "1.38001E+10" is answered "invalid" with a reason
saying that its digits were lost to scientific notation. A
column that pandas read as numbers (int64, or float64 when a cell is blank) is read too, as
``kelmora.attribute`` says, but a landline's 0 is gone before Kelmora sees it. With
``keep_default_na=False`` an empty cell or "NA" is text and answered like ``kelmora-lookup``
answers it; otherwise pandas makes them NaN, which is answered as a row with status "invalid"
and reason "no digits".
"""
from __future__ import annotations

import hashlib
import os
import tempfile
import threading
from typing import Any, List

import kelmora

__all__ = ["answer_names", "attribute"]


# The corrections this process took from attribute(corrections=...): the digest of their bytes.
_brought: Any = None
_brought_lock = threading.Lock()


def _use_corrections(corrections: Any) -> None:
    """Loads the (name, bytes) of a corrections file into this process once, or drops the
    ones brought before when None; corrections loaded by the process itself stay."""
    global _brought
    digest = None if corrections is None else hashlib.sha256(corrections[1]).hexdigest()
    with _brought_lock:
        if digest == _brought:
            return
        if corrections is None:
            kelmora.load_corrections(None)
        else:
            with tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, corrections[0])
                with open(path, "wb") as f:
                    f.write(corrections[1])
                kelmora.load_corrections(path)
        _brought = digest


def _partition(frame: Any, column: str, names: Any, corrections: Any = None) -> Any:
    if corrections is not None or _brought is not None:
        _use_corrections(corrections)
    answers = kelmora.attribute(frame[column])
    out = frame.copy(deep=False)
    for field, name in zip(answers.columns, names):  # by position: repeated index labels stay
        out[name] = answers[field].array
    return out


def answer_names(columns: Any, prefix: str = "") -> List[str]:
    """The names the answer's columns get beside `columns`: each of kelmora.FIELDS after
    `prefix`, and while a name is taken by one of `columns`, "kelmora_" before it.

    >>> from kelmora.dask import answer_names
    >>> answer_names(["id", "name", "phone"])[9:11]
    ['kind', 'kelmora_name']
    >>> answer_names(["name", "kelmora_name"])[10]
    'kelmora_kelmora_name'
    >>> answer_names(["name"], prefix="k_")[:2]
    ['k_status', 'k_reason']
    """
    taken = {str(c) for c in columns}
    names = []
    for field in kelmora.FIELDS:
        name = prefix + field
        while name in taken:
            name = "kelmora_" + name
        taken.add(name)
        names.append(name)
    return names


def attribute(ddf: Any, column: str, prefix: str = "", corrections: Any = None) -> Any:
    """`ddf` with the answer columns for its column `column` appended, as kelmora-lookup does.

    Rows, their order and the partitions stay as they are. The added columns are
    kelmora.FIELDS, all but the number Categorical (with categories known only per partition,
    as Dask marks them), each name after `prefix`. The frame's own columns keep their names:
    an added column whose name the frame already has gets "kelmora_" before it (again while
    still taken), so a frame with a "name" column gets "kelmora_name" (see answer_names).
    Lazy like any Dask DataFrame: compute(), to_csv() or persist() it.

    `corrections`: the path of a corrections file (see kelmora.load_corrections). It is checked
    here (ValueError "FILE:LINE: what is wrong") and its bytes go with the tasks, so every
    worker answers with it, whether or not it sees the same files.

    `column` holds text, or numbers as pandas reads them (int64; float64 when a cell is blank):
    kelmora.attribute says how those are read. Raises KeyError when `column` is not a column
    of `ddf`, TypeError when it holds neither (e.g. booleans) or `ddf` is not a Dask DataFrame.
    """
    import pandas as pd
    from dask.dataframe.utils import clear_known_categories

    meta_frame = getattr(ddf, "_meta", None)
    if not isinstance(meta_frame, pd.DataFrame):
        raise TypeError(f"attribute() takes a Dask DataFrame and a column name, not {type(ddf).__name__}")
    if not isinstance(prefix, str):
        raise TypeError(f"prefix is a str, not {type(prefix).__name__}")
    if column not in ddf.columns:
        raise KeyError(f"no column {column!r}; the frame has {', '.join(map(str, ddf.columns))}")
    dtype = meta_frame[column].dtype
    if dtype.kind in "bcmM":
        # Every partition would fail on its first row; say it now.
        raise TypeError(f"column {column!r} holds {dtype}, not phone numbers: pass the column of numbers")
    brought = None
    if corrections is not None:
        kelmora._kelmora._check_corrections(corrections)
        with open(corrections, "rb") as f:
            brought = (os.path.basename(os.fsdecode(corrections)), f.read())
    names = answer_names(ddf.columns, prefix)
    added = {}
    for i, name in enumerate(names):
        if i == kelmora._NUMBER_FIELD:
            added[name] = pd.Series([], dtype=object)
        else:
            added[name] = pd.Series(pd.Categorical([]))
    answers_meta = clear_known_categories(pd.DataFrame(added, index=meta_frame.index[:0]))
    meta = pd.concat([meta_frame, answers_meta], axis=1)
    return ddf.map_partitions(_partition, column, names, brought, meta=meta)
