"""What pandas users hand the module: columns of numbers, whole frames, prefixed names, and the
manual that help(kelmora) shows."""
import ast
import doctest
import os

import numpy as np
import pandas as pd
import pytest

import kelmora
import kelmora.dask
from conftest import run_lookup

NOT_WHOLE = "a float that is not a whole number, so not a phone number's digits (read the column as text)"
BEYOND_53 = "a float beyond 2**53, whose last digits may have been lost (read the column as text)"
BEYOND_24 = BEYOND_53.replace("2**53", "2**24")
NEGATIVE = "a negative number, not a phone number's digits"


def _invalid(reason):
    return ("invalid", reason, "") + ("",) * (len(kelmora.FIELDS) - 3)


def _as_text(text):
    """The answer a number must get: the one its digits get as text."""
    return tuple(kelmora.lookup(text))


# A column of numbers, as pandas or numpy hold it -> the answer of each row.
NUMBER_COLUMNS = [
    ("float64 from a CSV with a blank cell",
     pd.Series([13800138000.0, np.nan, 18912345678.0, 10086.0]),
     [_as_text("13800138000"), _invalid("no digits"), _as_text("18912345678"), _as_text("10086")]),
    ("float64 that cannot be digits",
     np.array([13800138000.5, 1e17, 2.0**53 + 2, -13800138000.0, np.inf, -np.inf, 2.0**53, 0.0]),
     [_invalid(NOT_WHOLE), _invalid(BEYOND_53), _invalid(BEYOND_53), _invalid(NEGATIVE),
      _invalid(NOT_WHOLE), _invalid(NOT_WHOLE), _as_text(str(2**53)), _as_text("0")]),
    ("float32 holds 11 digits only approximately",
     np.array([13800138000, 110], dtype=np.float32),
     [_invalid(BEYOND_24), _as_text("110")]),
    ("int64", np.array([13800138000, 10086, 0, -13800138000, 2**63 - 1]),
     [_as_text("13800138000"), _as_text("10086"), _as_text("0"), _invalid(NEGATIVE),
      _as_text(str(2**63 - 1))]),
    ("uint64 past int64", np.array([2**64 - 1, 13800138000], dtype=np.uint64),
     [_as_text(str(2**64 - 1)), _as_text("13800138000")]),
    ("int32", pd.Series([110, 12345], dtype=np.int32), [_as_text("110"), _as_text("12345")]),
    ("an Index of int64", pd.Index([13800138000, 110]), [_as_text("13800138000"), _as_text("110")]),
    ("nullable Int64 with NA", pd.Series([13800138000, None], dtype="Int64"),
     [_as_text("13800138000"), _invalid("no digits")]),
    ("nullable Float32", pd.Series([110.0, None, 13800138000.0], dtype="Float32"),
     [_as_text("110"), _invalid("no digits"), _invalid(BEYOND_24)]),
    ("digits of every length in one column", np.array([1, 12, 123, 13800138000, 8613800138000]),
     [_as_text("1"), _as_text("12"), _as_text("123"), _as_text("13800138000"),
      _as_text("8613800138000")]),
]


def _rows(frame):
    return [tuple("" if pd.isna(v) else str(v) for v in row) for row in frame.itertuples(index=False)]


@pytest.mark.parametrize("name,column,expected", NUMBER_COLUMNS, ids=[c[0] for c in NUMBER_COLUMNS])
def test_columns_of_numbers_are_read_as_their_digits(name, column, expected):
    assert _rows(kelmora.attribute(column)) == expected
    assert [tuple(a) for a in kelmora.lookup_many(column)] == expected


def test_numbers_among_texts_are_read_as_their_digits():
    # pd.read_excel gives a column of both when some cells are numbers and some text.
    mixed = pd.Series(["0571-87654321", 18912345678, 13800138000.0, np.float64(10086), np.nan,
                       None, 10086.5, -1, np.int64(110)], index=list("abcdefghi"), dtype=object)
    expected = [_as_text("0571-87654321"), _as_text("18912345678"), _as_text("13800138000"),
                _as_text("10086"), _invalid("no digits"), _invalid("no digits"),
                _invalid(NOT_WHOLE), _invalid(NEGATIVE), _as_text("110")]
    frame = kelmora.attribute(mixed)
    assert _rows(frame) == expected and list(frame.index) == list("abcdefghi")
    assert [tuple(a) for a in kelmora.lookup_many([t for t in mixed if t is not None])] == \
        expected[:5] + expected[6:]
    assert kelmora.lookup_many(iter(["13800138000", 18912345678]))[1].city == "常州"
    assert list(mixed[:2]) == ["0571-87654321", 18912345678]  # the caller's column as it was
    # What is neither text nor a number is still named, where it is.
    for call in (kelmora.attribute, kelmora.lookup_many):
        with pytest.raises(TypeError, match="item 2 is bool"):
            call(["13800138000", 18912345678, True])
        with pytest.raises(TypeError, match="item 0 is bytes"):
            call([b"13800138000", 18912345678])


def test_refused_numbers_keep_their_rows_under_repeated_index_labels():
    frame = kelmora.attribute(pd.Series([0.5, 13800138000.0, 1e17], index=[7, 7, 3]))
    assert list(frame.index) == [7, 7, 3]
    assert [r[:3] for r in _rows(frame)] == [("invalid", NOT_WHOLE, ""),
                                             ("found", "", "13800138000"),
                                             ("invalid", BEYOND_53, "")]


def test_a_column_read_by_pandas_keeps_its_index_and_gets_the_prefix(tmp_path):
    # Excel's habit: a blank cell makes pandas read the whole phone column as float64.
    path = tmp_path / "crm.csv"
    path.write_text("id,name,phone\n7,王伟,13800138000\n8,李娜,\n9,张敏,18912345678\n",
                    encoding="utf-8")
    df = pd.read_csv(path, index_col="id")
    assert df["phone"].dtype == np.float64
    joined = df.join(kelmora.attribute(df["phone"], prefix="k_"))
    assert list(joined.columns) == ["name", "phone"] + ["k_" + f for f in kelmora.FIELDS]
    assert list(joined.index) == [7, 8, 9]
    assert list(joined["k_number"].fillna("")) == ["13800138000", "", "18912345678"]
    assert list(joined["k_city"].astype(object).fillna("")) == ["北京", "", "常州"]
    assert list(joined["k_reason"].astype(object).fillna(""))[1] == "no digits"
    # The same cells read as text give the same answers.
    text = pd.read_csv(path, index_col="id", dtype=str)
    assert _rows(kelmora.attribute(text["phone"])) == _rows(kelmora.attribute(df["phone"]))


@pytest.mark.parametrize("prefix,names", [
    ("", list(kelmora.FIELDS)),
    ("k_", ["k_" + f for f in kelmora.FIELDS]),
    ("电话_", ["电话_" + f for f in kelmora.FIELDS]),
])
@pytest.mark.parametrize("column", [pd.Series(["13800138000"]), np.array(["13800138000"]),
                                    np.array([13800138000.0]), ["13800138000"]])
def test_attribute_prefixes_every_column(prefix, names, column):
    frame = kelmora.attribute(column, prefix=prefix)
    assert list(frame.columns) == names
    assert frame[prefix + "city"].tolist() == ["北京"]


@pytest.mark.parametrize("bad,message", [
    (pd.DataFrame({"id": [1], "phone": ["13800138000"]}),
     r"takes one column of numbers \(a Series such as df\[\"phone\"\]\), not a whole DataFrame "
     r"\(its columns: 'id', 'phone'\)"),
    ("13800138000", "use lookup"),
    (b"13800138000", "use lookup"),
    (pd.Series([True, False]), "bool is not numbers"),
    (np.array([True]), "bool is not numbers"),
])
@pytest.mark.parametrize("call", [kelmora.attribute, kelmora.lookup_many])
def test_bulk_calls_refuse_what_is_not_one_column_and_say_what_to_pass(call, bad, message):
    with pytest.raises(TypeError, match=message):
        call(bad)


def test_attribute_refuses_a_prefix_that_is_not_text():
    with pytest.raises(TypeError, match="prefix is a str, not int"):
        kelmora.attribute(["13800138000"], prefix=1)


def test_a_two_dimensional_array_of_numbers_is_refused():
    with pytest.raises(ValueError, match="one-dimensional"):
        kelmora.attribute(np.array([[13800138000]]))


@pytest.mark.parametrize("columns,prefix,changed", [
    (["id", "phone"], "", {}),
    (["id", "name", "phone"], "", {"name": "kelmora_name"}),
    (["name", "kelmora_name", "city"], "", {"name": "kelmora_kelmora_name", "city": "kelmora_city"}),
    (["name"], "k_", {}),
    (["k_name", "status"], "k_", {"name": "kelmora_k_name"}),
])
def test_answer_names_keep_the_frames_names_and_never_repeat_one(columns, prefix, changed):
    names = kelmora.dask.answer_names(columns, prefix)
    assert names == [changed.get(f, prefix + f) for f in kelmora.FIELDS]
    assert len(set(names) | set(columns)) == len(names) + len(columns)


@pytest.mark.parametrize("header,prefix", [
    ("id,name,phone", ""), ("name,kelmora_name,city,phone", ""), ("k_name,status,phone", "k_"),
])
def test_answer_names_are_kelmora_lookups_for_the_same_header(kelmora_lookup, header, prefix):
    # One rule for the command line and Dask: a file and its frame get the same columns.
    args = ["--input", "csv", "--column", "phone"] + (["--prefix", prefix] if prefix else [])
    row = ",".join("13800138000" if c == "phone" else "x" for c in header.split(","))
    written = run_lookup(kelmora_lookup, args, stdin=f"{header}\n{row}\n".encode())[0]
    columns = header.split(",")
    assert written == columns + kelmora.dask.answer_names(columns, prefix)


KINDS = ["mobile", "fixed_line", "toll_free", "shared_cost", "emergency", "carrier_service",
         "public_service", "enterprise_service", "sms_port", "international"]


@pytest.mark.parametrize("module", [kelmora, kelmora.dask])
def test_help_examples_run_as_shown(module):
    result = doctest.testmod(module, optionflags=doctest.ELLIPSIS)
    assert result.attempted > 0 and result.failed == 0


def test_help_describes_every_kind_and_every_field():
    doc = kelmora.__doc__
    missing = [w for w in KINDS + list(kelmora.FIELDS) if f"{w}" not in doc]
    assert missing == []
    for field in kelmora.FIELDS:  # each field has its own entry in the list of fields
        assert f"\n- {field}" in doc or f", {field}" in doc or f" and {field}" in doc, field


def test_type_hints_declare_every_field():
    stub = os.path.join(os.path.dirname(kelmora.__file__), "__init__.pyi")
    tree = ast.parse(open(stub, encoding="utf-8").read())
    answer = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "Answer")
    declared = [n.target.id for n in answer.body if isinstance(n, ast.AnnAssign)]
    assert tuple(declared) == kelmora.FIELDS
