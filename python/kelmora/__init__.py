"""Carrier, card type, province, city, postal code and area code of mainland-China mobile numbers.

The answers are those of the Kelmora window and of ``kelmora-lookup``, from data compiled into
this module: nothing is read from disk and no network is used.

One number
----------
>>> import kelmora
>>> a = kelmora.lookup("+86 138 0013 8000")
>>> a.status, a.carrier, a.province, a.city, a.postal_code, a.area_code
('found', '移动', '北京', '北京', '100000', '010')

An answer is an immutable named tuple (``kelmora.Answer``) whose fields are ``kelmora.FIELDS``:
status ("found", "invalid" or "unknown"), reason (why a text is not a number, or "prefix not in
the data" for an unknown one), number (the eleven digits read), carrier, card_type, province,
city, postal_code and area_code. Fields a text does not have are "". ``a._asdict()`` gives a
dict. The fields and their order are ``kelmora-lookup``'s added columns; a later library adds
fields at the end.

Numbers are text as people write them: eleven digits, optionally after +86, 0086 or 86, with
spaces and hyphens anywhere, full-width digits allowed. Anything else is answered, not raised:
status "invalid" with the reason.

Many numbers
------------
``lookup_many(texts)`` takes any iterable of str and gives a list of answers in order; it looks
them up without holding the GIL. An item that is not a str raises TypeError naming its position
before any answer is given.

``attribute(texts)`` takes a pandas Series, a numpy array or any sequence and gives a pandas
DataFrame: one row per input, the Series' index (a RangeIndex otherwise), one column per field,
every column but "number" Categorical. None, NaN and pandas' NA are rows with status "invalid"
(reason "no digits"); any other non-text item raises TypeError naming its position.

On a Dask cluster: ``kelmora.dask.attribute(ddf, "phone")`` (see ``help(kelmora.dask)``).

Threads: every function may be called from any number of threads at once. A bulk call looks
its texts up on one thread per processor it may run on (at most one for each 16384 texts); the
environment variable KELMORA_THREADS, read at import, sets another most (1: the calling thread
alone, e.g. on a Dask worker that already runs one task per core).
"""
from __future__ import annotations

import os
from typing import Any, Iterable, List

from . import _kelmora

__all__ = ["Answer", "FIELDS", "LIBRARY_VERSION", "attribute", "lookup", "lookup_many"]
__version__ = "1.0.0"

Answer = _kelmora.Answer
Answer.__doc__ = (
    "The answer for one number: an immutable named tuple with the fields of kelmora.FIELDS "
    "(status, reason, number, carrier, card_type, province, city, postal_code, area_code, "
    "and any the library adds). Unset fields are \"\"."
)
FIELDS = _kelmora.FIELDS
LIBRARY_VERSION = _kelmora.LIBRARY_VERSION
_NUMBER_FIELD = _kelmora._NUMBER_FIELD

_missing_set = False


def _threads_from_environment() -> None:
    given = os.environ.get("KELMORA_THREADS", "").strip()
    if not given:
        return
    try:
        _kelmora._threads(int(given))
    except (ValueError, OverflowError):
        raise ValueError(f"KELMORA_THREADS is {given!r}: it takes a count of threads from 1 to 64, "
                         "or 0 for one per processor") from None


_threads_from_environment()


def lookup(text: str) -> Answer:
    """The answer for one number written as text.

    >>> kelmora.lookup("13800138000").city
    '北京'
    >>> kelmora.lookup("12345").reason
    'fewer than 11 digits'

    Raises TypeError when `text` is not a str (an int loses leading zeros and the plus sign,
    so numbers are always looked up as text).
    """
    return _kelmora.lookup(text)


def lookup_many(texts: Iterable[str]) -> List[Answer]:
    """The answers for an iterable of str, as a list in the same order.

    The lookups run with the GIL released, on one thread per processor for a long iterable, so
    other threads go on meanwhile. An item that is not a str raises TypeError naming its
    position (from 0); nothing is returned then.
    """
    return _kelmora.lookup_many(texts)


def _set_missing() -> None:
    # pandas' missing-value markers read as "no number", when pandas is there at all.
    global _missing_set
    if _missing_set:
        return
    import pandas as pd

    _kelmora._set_missing((pd.NA, pd.NaT))
    _missing_set = True


def _frame(columns: Any, index: Any, texts: Any, array: Any) -> Any:
    # `texts` went to _columns(); `array` is the numpy array they came from, if any.
    import numpy as np
    import pandas as pd

    data = {}
    for i, name in enumerate(FIELDS):
        column = columns[i]
        if i == _NUMBER_FIELD:
            if column is texts and array is not None:
                # Every number is its input object: a copy of the input array is the column.
                data[name] = array.copy()
            elif isinstance(column, np.ndarray):  # made for this frame
                data[name] = column
            else:
                data[name] = np.fromiter(column, dtype=object, count=len(column))
        else:
            codes, width, categories = column
            codes = np.frombuffer(codes, dtype=f"i{width}")
            data[name] = pd.Categorical.from_codes(codes, categories=categories)
    return pd.DataFrame(data, index=index, copy=False)


def attribute(texts: Any) -> Any:
    """The answers as a pandas DataFrame: one row per input, in order.

    `texts` is a pandas Series (its index becomes the frame's), a numpy array or any sequence
    of str. Columns are kelmora.FIELDS; every column but "number" is Categorical (the places
    repeat, so a column of a million rows holds a few hundred strings). None, NaN and pandas'
    NA give a row with status "invalid" and reason "no digits"; any other item that is not a
    str raises TypeError naming its position (from 0).

    >>> kelmora.attribute(pd.Series(["13800138000", None], index=["a", "b"]))[["status", "city"]]
       status city
    a   found   北京
    b invalid
    """
    import numpy as np
    import pandas as pd

    _set_missing()
    index = None
    if isinstance(texts, (pd.Series, pd.Index)):
        if isinstance(texts, pd.Series):
            index = texts.index
        values = texts.to_numpy(dtype=object)
    elif isinstance(texts, np.ndarray):
        if texts.ndim != 1:
            raise ValueError(f"attribute() takes a one-dimensional array, not {texts.ndim}-dimensional")
        if texts.dtype.kind == "U":  # fixed-width str: read from the array's own buffer
            # The number column is made into an array of its own, filled in place.
            numbers = np.empty(len(texts), dtype=object)
            columns = _kelmora._columns_ucs4(np.ascontiguousarray(texts), numbers)
            return _frame(columns, pd.RangeIndex(len(texts)), None, None)
        values = texts if texts.dtype == object else texts.astype(object)
    else:
        values = texts
    if isinstance(values, np.ndarray):
        # A list of the array's items that nothing else holds: _columns() reads it without
        # a copy, and no other thread can change an item while it does.
        array, values = values, values.tolist()
        columns = _kelmora._columns(values, True)
    else:
        array = None
        columns = _kelmora._columns(values)
    if index is None:
        index = pd.RangeIndex(len(columns[_NUMBER_FIELD]))
    return _frame(columns, index, values, array)
