"""Shared by the tests: kelmora-lookup, the program whose answers the module must give.

The tests run against the INSTALLED package: scripts/test installs the wheel into a fresh
virtual environment and runs pytest from outside the source tree, with KELMORA_LOOKUP naming
the kelmora-lookup of the same build.
"""
import csv
import io
import os
import shutil
import subprocess

import pytest


@pytest.fixture(scope="session")
def kelmora_lookup():
    path = os.environ.get("KELMORA_LOOKUP") or shutil.which("kelmora-lookup")
    if not path:
        pytest.fail("set KELMORA_LOOKUP to the kelmora-lookup program to compare with")
    return path


def run_lookup(program, args, stdin=None):
    """kelmora-lookup's CSV output as a list of records (header first)."""
    done = subprocess.run([program, "--no-progress", "--format", "csv", *args], input=stdin,
                          capture_output=True, check=True)
    return list(csv.reader(io.StringIO(done.stdout.decode("utf-8"), newline="")))


def frame_rows(frame):
    """A frame's rows as tuples of text, a field that the answer does not have (NaN, None) as
    "", the way kelmora-lookup writes it and lookup() gives it."""
    import pandas as pd

    return [tuple("" if pd.isna(v) else str(v) for v in row) for row in frame.itertuples(index=False)]
