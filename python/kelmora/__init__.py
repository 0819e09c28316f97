"""Where a Chinese phone number belongs: its kind, carrier, province, city and codes.

The answers are those of ``kelmora-lookup``, from data compiled into this module: nothing is
read from disk and no network is used.

One number
----------
>>> import kelmora
>>> a = kelmora.lookup("+86 138 0013 8000")
>>> a.status, a.kind, a.carrier, a.card_type, a.province, a.city, a.postal_code, a.area_code
('found', 'mobile', '移动', 'GSM', '北京', '北京', '100000', '010')
>>> b = kelmora.lookup("0571-8765 4321 转 8001")
>>> b.kind, b.number, b.province, b.city, b.area_code, b.extension
('fixed_line', '057187654321', '浙江', '杭州', '0571', '8001')
>>> kelmora.lookup("10086").name, kelmora.lookup("+852 2123 4567").country
('中国移动客服', '香港')
>>> kelmora.lookup("138-0013-800").reason
'fewer than 11 digits'

Numbers are text as people write them: digits, optionally after +86, 0086 or 86, with spaces,
hyphens and brackets anywhere, full-width digits allowed, a landline's extension after 转, ext
or a last hyphen. Anything else is answered, not raised: status "invalid" with the reason.

Kinds of number (the field ``kind``):

- mobile: eleven digits from 1; carrier, card type and the place of its first seven digits.
- fixed_line: a landline, 0 + area code + local number; the area code's province, every city
  that dials it (joined by 、) and the postal code when one city does.
- toll_free (800 ...) and shared_cost (400 ...): ten digits, no place.
- emergency (110, 119, 120, 122), with its name.
- carrier_service: a carrier's service number (10086: 移动, 中国移动客服).
- public_service: a public line (12345, 12306), with its name where known.
- enterprise_service: 95xxx and 96xxx numbers; behind an area code (0571-96345), that city's.
- sms_port: 106 ... numbers that send text messages.
- international: a number abroad, "+852 2123 4567": its calling code and country or region.

An answer is an immutable named tuple (``kelmora.Answer``) whose fields are ``kelmora.FIELDS``,
``kelmora-lookup``'s added columns in its order. Fields an answer does not have are "":

- status: "found"; "invalid" (the text is no number); "unknown" (a well-formed number whose
  prefix the data does not hold).
- reason: why a text is invalid; "prefix not in the data" when unknown; "" when found.
- number: the number read, in one form: a mobile's eleven digits, 0 + area code + local
  number, a service number's digits, "+" + calling code + the rest; "" when invalid.
- carrier (移动, 联通, 电信 or 广电) and card_type (GSM, GSM/3G, CDMA, 天翼 or 5G): a mobile's,
  as stored for its prefix (a number moved to another carrier keeps its prefix's answer).
- province, city, postal_code, area_code: the place, and its codes.
- kind: one of the kinds above; "" when invalid.
- name: a service number's name ("中国移动客服", "政务服务便民热线") where known.
- country_code and country: a number abroad's calling code ("852") and place ("香港").
- extension: a landline's or 400/800 number's extension ("8001", 1 to 5 digits).
- source: "data" when the compiled data gave the answer, "correction" when a corrections file
  made or changed it; "" when invalid.

A later library adds fields at the end. ``a._asdict()`` gives a dict.

Many numbers
------------
``lookup_many(texts)`` takes any iterable of str and gives a list of answers in order; it looks
them up without holding the GIL. An item that is not a str raises TypeError naming its position
before any answer is given.

``attribute(texts, prefix="")`` takes one column, a pandas Series, a numpy array or any
sequence, and gives a pandas DataFrame: one row per input, the Series' index (a RangeIndex
otherwise), one column per field (named after `prefix`), every column but the number
Categorical. There a field that an answer does not have is missing (NaN; None for the number),
not "". None, NaN and pandas' NA are rows with status "invalid" (reason "no digits"); any
other non-text item raises TypeError naming its position.

Both read a column of numbers as pandas makes it (int64, or float64 when a cell is blank), and
the numbers among the texts of a column that holds both (as pd.read_excel makes it): a whole
number is its digits (13800138000.0 is "13800138000"), NaN has no digits, and a float
with a fraction, beyond 2**53 (where floats lose digits) or negative is "invalid" with a reason
saying so. Better still, read the column as text (``pd.read_csv(..., dtype=str)``): a
landline's leading 0 and "+86" survive only as text. A whole DataFrame, one str and bytes raise
TypeError saying what to pass.

>>> import pandas as pd
>>> df = pd.DataFrame({"name": ["王伟", "李娜"], "phone": [13800138000.0, float("nan")]})
>>> k = kelmora.attribute(df["phone"], prefix="k_")
>>> df.join(k)[["name", "k_status", "k_number", "k_city"]].iloc[0].tolist()
['王伟', 'found', '13800138000', '北京']
>>> df.join(k).loc[1, "k_reason"]
'no digits'

On a Dask cluster: ``kelmora.dask.attribute(ddf, "phone")`` (see ``help(kelmora.dask)``).

Threads: every function may be called from any number of threads at once. A bulk call looks
its texts up on one thread per processor it may run on (at most one for each 16384 texts); the
environment variable KELMORA_THREADS, read at import, sets another most (1: the calling thread
alone, e.g. on a Dask worker that already runs one task per core).
"""
from __future__ import annotations

import os
import sys
from typing import Any, Iterable, List

from . import _kelmora

__all__ = ["Answer", "DATA_SOURCE", "DATA_VERSION", "FIELDS", "LIBRARY_VERSION", "attribute",
           "load_corrections", "lookup", "lookup_many"]
__version__ = "1.0.0"

Answer = _kelmora.Answer
Answer.__doc__ = (
    "The answer for one number: an immutable named tuple with the fields of kelmora.FIELDS "
    "(status, reason, number, carrier, card_type, province, city, postal_code, area_code, "
    "kind, name, country_code, country, extension, source, and any the library adds). "
    "Fields the answer does not have are \"\"; help(kelmora) says what each holds."
)
FIELDS = _kelmora.FIELDS
LIBRARY_VERSION = _kelmora.LIBRARY_VERSION
# The date of the compiled data, "2025-02-01", and where it comes from.
DATA_VERSION = _kelmora.DATA_VERSION
DATA_SOURCE = _kelmora.DATA_SOURCE


def load_corrections(path: Any) -> int:
    """Lays the corrections file at `path` (CSV: prefix and any of carrier, card_type,
    province, city, postal_code, area_code) over the data for every later lookup of this
    process; None drops them. Answers a correction made have source "correction".

    Returns how many prefixes the file corrects. Raises ValueError "FILE:LINE: what is wrong"
    (or "FILE: cannot open ...") and keeps the corrections it had when the file has a fault.
    kelmora.dask.attribute(..., corrections=path) brings a file to every worker.
    """
    return _kelmora.load_corrections(path)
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

    >>> import kelmora
    >>> kelmora.lookup("13800138000").city
    '北京'
    >>> kelmora.lookup("12345").name
    '政务服务便民热线'
    >>> kelmora.lookup("1380013800").reason
    'fewer than 11 digits'

    Raises TypeError when `text` is not a str (an int loses leading zeros and the plus sign,
    so numbers are always looked up as text).
    """
    return _kelmora.lookup(text)


def lookup_many(texts: Iterable[Any]) -> List[Answer]:
    """The answers for an iterable of str, or for a column of numbers, as a list in order.

    `texts` is any iterable of str, or a numpy array or pandas Series of integers or floats
    (read as ``attribute`` reads them: 13800138000.0 is "13800138000", NaN has no digits, a
    float that may have lost digits is answered "invalid" with that reason).

    >>> import kelmora
    >>> [a.city for a in kelmora.lookup_many(["13800138000", "0571-87654321"])]
    ['北京', '杭州']

    The lookups run with the GIL released, on one thread per processor for a long iterable, so
    other threads go on meanwhile. An item that is not a str raises TypeError naming its
    position (from 0); nothing is returned then. One str, bytes or a DataFrame raises
    TypeError too, saying what to pass.
    """
    _refuse_whole(texts, "lookup_many")
    read = _read_numbers(texts)
    if read is None:
        if not isinstance(texts, (list, tuple)) and not _is_array(texts):
            texts = list(texts)  # read once, so that it can be read again below
        try:
            return _kelmora.lookup_many(texts)
        except TypeError:
            mixed = _numbers_among(texts)
            if mixed is None:
                raise
        items, missing, refused = mixed
        items[missing] = ""  # no digits, as for a blank cell
        answers = _kelmora.lookup_many(items.tolist())
    else:
        text, missing, refused = read
        answers = _kelmora.lookup_many(text.tolist())
    for reason, rows in refused:
        for i in rows.tolist():
            answers[i] = answers[i]._replace(reason=reason)
    return answers


# Why a number that arrives as a number is not read as digits. A float64 holds every whole
# number up to 2**53 exactly; past that, or with a fraction, the digits it was made from are gone.
_NOT_WHOLE = "a float that is not a whole number, so not a phone number's digits (read the column as text)"
_BEYOND_EXACT = "a float beyond 2**53, whose last digits may have been lost (read the column as text)"
_NEGATIVE = "a negative number, not a phone number's digits"


def _refuse_whole(texts: Any, function: str) -> None:
    # Iterating a str gives its characters, and a DataFrame its column names, which would each
    # be answered "invalid".
    if isinstance(texts, (str, bytes, bytearray)):
        raise TypeError(f"{function}() takes an iterable of str, not one {type(texts).__name__}; "
                        "use lookup() for one number")
    pd = sys.modules.get("pandas")
    if pd is not None and isinstance(texts, pd.DataFrame):
        columns = ", ".join(repr(c) for c in list(texts.columns)[:5])
        raise TypeError(
            f"{function}() takes one column of numbers (a Series such as df[\"phone\"]), "
            f"not a whole DataFrame (its columns: {columns})"
        )


def _read_numbers(texts: Any) -> Any:
    """None when `texts` is not a column of numbers; else (text, missing, refused).

    `text` is a numpy '<U' array with each whole number's digits and "" elsewhere, `missing` a
    bool array of NaN/NA rows, and `refused` a list of (reason, row positions) for numbers that
    cannot be a phone number's digits (their text is "" too).
    """
    np = sys.modules.get("numpy")
    if np is None:
        return None
    pd = sys.modules.get("pandas")
    missing = None
    if pd is not None and isinstance(texts, (pd.Series, pd.Index)):
        dtype = texts.dtype
        if pd.api.types.is_bool_dtype(dtype):
            raise TypeError(f"a column of {dtype} is not numbers: pass the column of phone numbers")
        if pd.api.types.is_integer_dtype(dtype):
            missing = np.asarray(texts.isna(), dtype=bool)  # an Index gives an array
            kind = "uint64" if pd.api.types.is_unsigned_integer_dtype(dtype) else "int64"
            values = texts.to_numpy(dtype=kind, na_value=0)
        elif pd.api.types.is_float_dtype(dtype):
            # In its own width: a float32 column widened first would pass for exact.
            values = texts.to_numpy(dtype=getattr(dtype, "numpy_dtype", dtype), na_value=np.nan)
        else:
            return None
    elif isinstance(texts, np.ndarray):
        if texts.dtype.kind == "b":
            raise TypeError(f"an array of {texts.dtype} is not numbers: pass the phone numbers")
        if texts.dtype.kind not in "iuf":
            return None
        if texts.ndim != 1:
            raise ValueError(f"takes a one-dimensional array, not {texts.ndim}-dimensional")
        values = texts
    else:
        return None

    refused = []
    if values.dtype.kind == "f":
        # Every whole number up to 2**(mantissa bits + 1) is exact in the array's own type (2**53
        # for float64, 2**24 for float32); past that the number may not be the one written.
        bits = min(np.finfo(values.dtype).nmant + 1, 53)
        nan = np.isnan(values)
        missing = nan if missing is None else missing | nan
        with np.errstate(invalid="ignore"):
            whole = np.isfinite(values) & (np.floor(values) == values)
            negative = values < 0
            beyond = np.abs(values) > 2.0**bits
        beyond_reason = _BEYOND_EXACT.replace("2**53", f"2**{bits}")
        for reason, rows in ((_NOT_WHOLE, ~whole & ~nan), (beyond_reason, whole & beyond),
                             (_NEGATIVE, whole & ~beyond & negative)):
            if rows.any():
                refused.append((reason, np.flatnonzero(rows)))
        read = whole & ~beyond & ~negative
        text = _digits(np.where(read, values, 0).astype(np.uint64))
        text[~read] = ""
    else:
        if missing is None:
            missing = np.zeros(len(values), dtype=bool)
        negative = values < 0 if values.dtype.kind == "i" else np.zeros(len(values), dtype=bool)
        if negative.any():
            refused.append((_NEGATIVE, np.flatnonzero(negative & ~missing)))
        text = _digits(np.where(negative, 0, values).astype(np.uint64))
        text[missing | negative] = ""
    return text, missing, refused


def _is_array(texts: Any) -> bool:
    np = sys.modules.get("numpy")
    return np is not None and isinstance(texts, np.ndarray)


def _numbers_among(items: Any) -> Any:
    """For a sequence whose items are str and numbers (as pd.read_excel gives a column that
    holds both): (an object array with each number replaced by its digits, the bool array of
    NaN items, refused rows as _read_numbers gives them); None when no item is a number.
    """
    try:
        import numpy as np
    except ImportError:
        return None
    if isinstance(items, np.ndarray):
        items = items.astype(object, copy=True)
    else:
        items = np.fromiter(items, dtype=object, count=len(items))
    def among(*kinds: Any) -> Any:
        classes = np.empty((), dtype=object)  # the tuple as one argument, not broadcast
        classes[()] = kinds
        return np.frompyfunc(isinstance, 2, 1)(items, classes).astype(bool)

    whole = among(int, np.integer) & ~among(bool)  # bool is an int to isinstance
    floats = among(float)  # numpy's float64 too; a float32 item stays refused
    missing = np.zeros(len(items), dtype=bool)
    if not (whole.any() or floats.any()):
        return None
    refused = []
    if whole.any():
        rows = np.flatnonzero(whole)
        negative = (items[rows] < 0).astype(bool)
        if negative.any():
            refused.append((_NEGATIVE, rows[negative]))
        items[rows] = np.where(negative, "", items[rows].astype(str)).astype(object)
    if floats.any():
        rows = np.flatnonzero(floats)
        text, nan, float_refused = _read_numbers(items[rows].astype(np.float64))
        refused += [(reason, rows[at]) for reason, at in float_refused]
        items[rows] = text.astype(object)
        missing[rows[nan]] = True
        items[missing] = None
    return items, missing, refused


def _digits(values: Any) -> Any:
    """The decimal digits of each of a uint64 array's values, as a '<U' array.

    numpy's own astype(str) formats item by item (a million 11-digit numbers: about four times
    as long as this). Here each digit is one vectorised division over all the rows that have
    that many digits.
    """
    import numpy as np

    n = len(values)
    width = len(str(int(values.max()))) if n else 1
    count = np.ones(n, dtype=np.int8)
    for k in range(1, width):
        count += values >= np.uint64(10**k)
    sizes = np.unique(count).tolist()
    codes = np.zeros((n, width), dtype=np.uint32)  # UCS-4, NUL-padded as numpy's '<U' is
    ten = np.uint64(10)
    for size in sizes:
        rows = np.flatnonzero(count == size) if len(sizes) > 1 else slice(None)
        rest = values[rows]
        block = np.empty((size, len(rest)), dtype=np.uint32)  # digit j of every row, contiguous
        for j in range(size - 1, -1, -1):
            quotient = rest // ten
            block[j] = rest - quotient * ten
            rest = quotient
        block += ord("0")
        codes[rows, :size] = block.T
    return codes.view(f"<U{width}").reshape(n)


def _refuse_rows(frame: Any, reason_column: str, refused: Any) -> None:
    # The rows are the "no digits" answer of an empty text: only their reason differs.
    column = frame.columns.get_loc(reason_column)
    for reason, rows in refused:
        values = frame[reason_column]
        if hasattr(values, "cat") and reason not in values.cat.categories:
            frame[reason_column] = values.cat.add_categories([reason])
        frame.iloc[rows, column] = reason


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


def attribute(texts: Any, prefix: str = "") -> Any:
    """The answers as a pandas DataFrame: one row per input, in order.

    `texts` is one column of numbers: a pandas Series (its index becomes the frame's), a numpy
    array or any sequence of str. Columns are kelmora.FIELDS, each name after `prefix` (e.g.
    prefix="k_" gives k_status, k_city, ...); every column but the number is Categorical (the
    places repeat, so a column of a million rows holds a few hundred strings).

    None, NaN and pandas' NA give a row with status "invalid" and reason "no digits". A column
    of integers or floats (as pandas reads numbers, e.g. a column with one blank cell is
    float64), and the ints and floats among a column's texts, are read as numbers: a whole
    number is its digits, 13800138000.0 is "13800138000"; a float with a fraction or beyond
    2**53 (where floats lose digits) and a negative number are "invalid", the reason saying
    so. Any other item that is not a str raises TypeError naming its position (from 0); so
    does one str, bytes or a whole DataFrame. A field that an answer does not have is missing
    (NaN; None in the number column), so that isna(), dropna() and groupby() pass it over.

    >>> import kelmora, pandas as pd
    >>> frame = kelmora.attribute(pd.Series(["13800138000", None], index=["a", "b"]))
    >>> frame.loc["a", ["status", "kind", "province", "city"]].tolist()
    ['found', 'mobile', '北京', '北京']
    >>> frame.loc["b", "status"], frame.loc["b", "reason"]
    ('invalid', 'no digits')
    >>> kelmora.attribute(pd.Series([13800138000.0, 0.5]), prefix="k_")["k_number"].tolist()[0]
    '13800138000'

    To put the answers beside the rest of a frame: ``df.join(kelmora.attribute(df["phone"],
    prefix="k_"))``.
    """
    import numpy as np
    import pandas as pd

    if not isinstance(prefix, str):
        raise TypeError(f"prefix is a str, not {type(prefix).__name__}")
    _refuse_whole(texts, "attribute")
    _set_missing()
    read = _read_numbers(texts)
    if read is not None:
        text, _, refused = read
        frame = attribute(text)
        if isinstance(texts, pd.Series):
            frame.index = texts.index
        _refuse_rows(frame, "reason", refused)
        return _prefixed(frame, prefix)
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
            return _prefixed(_frame(columns, pd.RangeIndex(len(texts)), None, None), prefix)
        values = texts if texts.dtype == object else texts.astype(object)
    else:
        values = texts if isinstance(texts, (list, tuple)) else list(texts)
    refused = []
    try:
        if isinstance(values, np.ndarray):
            # A list of the array's items that nothing else holds: _columns() reads it without
            # a copy, and no other thread can change an item while it does.
            array, values = values, values.tolist()
            columns = _kelmora._columns(values, True)
        else:
            array = None
            columns = _kelmora._columns(values)
    except TypeError:
        mixed = _numbers_among(array if array is not None else values)
        if mixed is None:
            raise
        array, _, refused = mixed
        values = array.tolist()
        columns = _kelmora._columns(values, True)
    if index is None:
        index = pd.RangeIndex(len(columns[_NUMBER_FIELD]))
    frame = _frame(columns, index, values, array)
    _refuse_rows(frame, "reason", refused)
    return _prefixed(frame, prefix)


def _prefixed(frame: Any, prefix: str) -> Any:
    if prefix:
        frame.columns = [prefix + name for name in frame.columns]
    return frame
