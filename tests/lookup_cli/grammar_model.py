#!/usr/bin/python3
"""kelmora-lookup against a model of its record grammar, on random files.

The model below is written from the manual, not from the reader's code: records end at LF,
CR LF or a CR alone; CSV fields may be quoted ("" is a quote, separators and line breaks are
data inside quotes, text after a closing quote is kept); TSV undoes \\t \\n \\r \\\\ and keeps any
other backslash. Each random file is read by the program (JSON Lines out, which shows the
fields as read) in UTF-8 and in UTF-16 with a byte order mark; the fields, the order and, for a
quote never closed, the line named in the message must be the model's.

Usage: grammar_model.py PROGRAM [FILES_PER_FORMAT [SEED]]
"""
import json
import os
import random
import subprocess
import sys
import tempfile

ESCAPES = {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}
# What may be said about a file the model reads whole: rows wider than the first, no records.
EXPECTED_WARNINGS = ("the added columns follow all of them", "empty, nothing to look up")


def model(text, fmt):
    """The records of TEXT: (fields, quote_line) pairs; quote_line is where a quote opened
    that is never closed, else 0."""
    records = []
    i, n, line = 0, len(text), 1
    skip_lf = False
    sep = "," if fmt == "csv" else "\t"
    while i < n:
        if skip_lf:
            skip_lf = False
            if text[i] == "\n":
                i += 1
                continue
        fields, field, state, quote_line = [], "", "start", 0
        after_cr = False  # inside quotes: the last byte was a CR
        while True:
            if i >= n:
                if state == "escape":
                    field += "\\"
                fields.append(field)
                records.append((fields, quote_line if state == "quoted" else 0))
                return records
            c = text[i]
            if fmt == "lines":
                if c in "\r\n":
                    i += 1
                    line += 1
                    skip_lf = c == "\r"
                    records.append(([field], 0))
                    break
                field += c
                i += 1
                continue
            if state == "start":
                if fmt == "csv" and c == '"':
                    state, quote_line, after_cr = "quoted", line, False
                    i += 1
                else:
                    state = "plain"
                continue
            if state == "quoted":
                i += 1
                if c == '"':
                    state = "after quote"
                    continue
                if c == "\r" or (c == "\n" and not after_cr):
                    line += 1
                after_cr = c == "\r"
                field += c
                continue
            if state == "after quote" and c == '"':
                field += '"'
                state, after_cr = "quoted", False
                i += 1
                continue
            if state == "escape":
                if c in ESCAPES:
                    field += ESCAPES[c]
                    i += 1
                else:
                    field += "\\"
                state = "plain"
                continue
            # plain, or after a closing quote
            i += 1
            if c == sep:
                fields.append(field)
                field, state = "", "start"
            elif c in "\r\n":
                line += 1
                skip_lf = c == "\r"
                fields.append(field)
                records.append((fields, 0))
                break
            elif fmt == "tsv" and c == "\\":
                state = "escape"
            else:
                field += c
                state = "plain"
    return records


def run(program, path, fmt):
    args = [program, "-f", path, "--format", "jsonl"]
    if fmt != "lines":
        args += ["--input", fmt, "-c", "1"]
    done = subprocess.run(args, capture_output=True, timeout=60)
    rows = []
    for out_line in done.stdout.decode("utf-8").splitlines():
        row = json.loads(out_line)
        rows.append(row["fields"] if "fields" in row else [row["input"]])
    return rows, done.stderr.decode("utf-8"), done.returncode


def main():
    program = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 23)
    alphabet = ["1", "a", "中", ",", '"', "\r", "\n", "\t", "\\", "t", " "]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "input")
        for fmt in ("lines", "csv", "tsv"):
            for k in range(count):
                text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40)))
                records = model(text, fmt)
                want_rows = [fields for fields, _ in records]
                open_quotes = [q for _, q in records if q]
                for encoding, data in (("UTF-8", text.encode("utf-8")),
                                       ("GB18030", text.encode("gb18030")),
                                       ("UTF-16LE", b"\xff\xfe" + text.encode("utf-16-le")),
                                       ("UTF-16BE", b"\xfe\xff" + text.encode("utf-16-be"))):
                    with open(path, "wb") as f:
                        f.write(data)
                    rows, err, status = run(program, path, fmt)
                    problems = []
                    if rows != want_rows:
                        problems.append(f"rows {rows!r}, model {want_rows!r}")
                    if open_quotes:
                        want = f"kelmora-lookup: {path}:{open_quotes[0]}: a quote opened here"
                        said = [w for w in err.splitlines() if "never closed" in w]
                        if len(said) != 1 or not said[0].startswith(want) or status != 1:
                            problems.append(f"status {status}, stderr {err!r}; model: {want}")
                    elif status != 0 or any(not w.endswith(EXPECTED_WARNINGS)
                                            for w in err.splitlines()):
                        problems.append(f"status {status}, stderr {err!r}")
                    if problems:
                        failures += 1
                        print(f"{fmt} {encoding} #{k} {text!r}: " + "; ".join(problems))
    print(f"grammar model: {3 * count} texts in 3 formats and 4 encodings, {failures} disagree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
