"""The lookup over a Dask DataFrame, on one machine or on a cluster.

>>> import dask.dataframe as dd
>>> from distributed import Client
>>> import kelmora.dask
>>> client = Client("tcp://scheduler:8786")          # or Client() for this machine alone
>>> calls = dd.read_csv("/logs/calls-*.csv", dtype=str, keep_default_na=False)
>>> kelmora.dask.attribute(calls, "phone").to_csv("/logs/attributed-*.csv", index=False)

Every worker needs the package kelmora (``pip install kelmora-*.whl`` or Debian's
``python3-kelmora``); the data travels inside it, so nothing else is shipped to the workers.
A partition is looked up on one thread per processor of its worker's machine; workers that run
one task per core already can be started with KELMORA_THREADS=1 in their environment.

Let the workers write the result (``to_csv``, ``to_parquet``) or reduce it (``groupby``,
``value_counts``): ``compute()`` of every row brings them all into this one process, which
costs more than the lookup (10 M rows: the lookup ~7 s, the transfer ~30 s on two cores).

Read the number column as text (``dtype=str``): as integers, numbers lose the plus sign and
leading zeros, and the lookup refuses them. With ``keep_default_na=False`` an empty cell or
"NA" is text and answered like ``kelmora-lookup`` answers it; otherwise pandas makes them NaN,
which is answered as a row with status "invalid" and reason "no digits".
"""
from __future__ import annotations

from typing import Any

import kelmora

__all__ = ["attribute"]


def _partition(frame: Any, column: str) -> Any:
    answers = kelmora.attribute(frame[column])
    out = frame.copy(deep=False)
    for name in answers.columns:  # by position: an index with repeated labels stays as it is
        out[name] = answers[name].array
    return out


def attribute(ddf: Any, column: str) -> Any:
    """`ddf` with the answer columns for its column `column` appended, as kelmora-lookup does.

    Rows, their order and the partitions stay as they are; the added columns are
    kelmora.FIELDS, all but "number" Categorical (with categories known only per partition, as
    Dask marks them). Lazy like any Dask DataFrame: compute(), to_csv() or persist() it.

    Raises KeyError when `column` is not a column of `ddf`, TypeError when it holds numbers
    (read it with dtype=str), and ValueError when `ddf` already has a column named like one of
    kelmora.FIELDS (rename it first).
    """
    import pandas as pd
    from dask.dataframe.utils import clear_known_categories

    if column not in ddf.columns:
        raise KeyError(f"no column {column!r}; the frame has {', '.join(map(str, ddf.columns))}")
    kind = ddf._meta[column].dtype.kind
    if kind in "biufc":
        # Every partition would fail on its first row; say it now, with the cure.
        raise TypeError(
            f"column {column!r} holds numbers ({ddf._meta[column].dtype}), not text: read it with "
            f"dtype=str, so that plus signs and leading zeros survive"
        )
    clash = [name for name in kelmora.FIELDS if name in ddf.columns]
    if clash:
        raise ValueError(
            f"the frame already has column(s) {', '.join(clash)}, which the answer adds; rename them"
        )
    added = {}
    for i, name in enumerate(kelmora.FIELDS):
        if i == kelmora._NUMBER_FIELD:
            added[name] = pd.Series([], dtype=object)
        else:
            added[name] = pd.Series(pd.Categorical([]))
    answers_meta = clear_known_categories(pd.DataFrame(added, index=ddf._meta.index[:0]))
    meta = pd.concat([ddf._meta, answers_meta], axis=1)
    return ddf.map_partitions(_partition, column, meta=meta)
