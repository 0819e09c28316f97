#!/usr/bin/env python3
"""A customer list as offices keep them, and that list through pandas and Dask (a walk-through
with timings, not a test).

  crm_file.py write PATH [--rows N] [--gbk] [--digits-only] [--seed S]
      Writes N rows (default 200 000) of id, name (姓名 with --gbk), phone, amount: numbers in
      the shapes such files hold (spaces, +86, blanks, Excel's 13800138000.0 and 1.38001E+10,
      labels like 手机：, landlines with extensions, service numbers, "无"), amounts with
      thousands separators, names with a comma now and then. --gbk writes it as Excel on a
      Chinese Windows saves "CSV" (GBK, Chinese header); --digits-only keeps the phone cells to
      digits and blanks, which pandas reads as a float64 column.

  crm_file.py run PATH [--gbk] [--workers 2] [--cli KELMORA_LOOKUP]
      Reads PATH with pandas as a user would (no dtype given, then dtype=str), attributes the
      phone column with kelmora.attribute, then the same with kelmora.dask on a LocalCluster,
      and prints the timings, the counts by status and kind, and whether the routes agree row
      for row (and with kelmora-lookup's CSV of the file, given --cli). Run it with the
      interpreter of an environment where the wheel is installed.
"""
import argparse
import random
import sys
import time

SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何林罗高"
GIVEN = ["伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟", "涛"]
AREAS = ["010", "021", "022", "023", "0571", "0755", "020", "025", "027", "028", "0512", "0371"]
SERVICES = ["10086", "10010", "95588", "12345", "110", "4008123123", "800-810-8888"]
LABELS = ["手机：", "电话:", "联系电话 ", "Tel: ", "Mobile ", "Phone:"]


def _mobile(rng):
    return f"1{rng.choice('35789')}{rng.randrange(10**9):09d}"


def _phone(rng, digits_only):
    mobile = _mobile(rng)
    shape = rng.random()
    if digits_only:
        return "" if shape < 0.05 else mobile
    if shape < 0.50:
        return mobile
    if shape < 0.58:
        return f"{mobile[:3]} {mobile[3:7]} {mobile[7:]}"
    if shape < 0.62:
        return f"+86 {mobile}"
    if shape < 0.68:
        return ""  # a blank cell
    if shape < 0.72:
        return mobile + ".0"  # a number Excel stored as a float, written back as text
    if shape < 0.74:
        return f"{int(mobile) / 10**10:.5f}".rstrip("0") + "E+10"  # Excel's display, digits lost
    if shape < 0.80:
        return rng.choice(LABELS) + mobile
    if shape < 0.90:
        area = rng.choice(AREAS)
        local = f"{rng.randrange(2, 9)}{rng.randrange(10**7):07d}"
        form = rng.randrange(4)
        if form == 0:
            return f"{area}-{local}"
        if form == 1:
            return f"({area}){local}"
        if form == 2:
            return f"{area} {local} 转 {rng.randrange(100, 9999)}"
        return f"Tel: {area}-{local}"
    if shape < 0.95:
        return rng.choice(SERVICES)
    return rng.choice(["无", "n/a", "-", "见备注", "１３８００１３８０００"])


def _amount(rng):
    value = rng.randrange(0, 5_000_000) / 100
    return f'"{value:,.2f}"' if value >= 1000 and rng.random() < 0.5 else f"{value:.2f}"


def write(path, rows, gbk, digits_only, seed):
    rng = random.Random(seed)
    header = "id,姓名,电话,金额" if gbk else "id,name,phone,amount"
    with open(path, "w", encoding="gbk" if gbk else "utf-8", newline="") as f:
        f.write(header + "\r\n")
        for i in range(1, rows + 1):
            name = rng.choice(SURNAMES) + "".join(rng.choices(GIVEN, k=rng.randrange(1, 3)))
            if rng.random() < 0.01:
                name = f'"{name}, 经理"'
            f.write(f"{i},{name},{_phone(rng, digits_only)},{_amount(rng)}\r\n")


def run(path, gbk, workers, program):
    import dask.dataframe as dd
    import distributed
    import pandas as pd

    import kelmora
    import kelmora.dask

    encoding = "gbk" if gbk else "utf-8"
    phone = "电话" if gbk else "phone"
    results = {}

    start = time.perf_counter()
    df = pd.read_csv(path, encoding=encoding)
    read = time.perf_counter() - start
    start = time.perf_counter()
    answers = kelmora.attribute(df[phone], prefix="k_")
    joined = df.join(answers)
    took = time.perf_counter() - start
    print(f"pandas, read_csv as is: {len(df)} rows, {phone} is {df[phone].dtype}; "
          f"read {read:.2f} s, attribute + join {took:.3f} s")
    results["pandas as is"] = joined

    start = time.perf_counter()
    text = pd.read_csv(path, encoding=encoding, dtype=str, keep_default_na=False)
    answers = kelmora.attribute(text[phone])
    took = time.perf_counter() - start
    print(f"pandas, dtype=str: read + attribute {took:.2f} s")
    results["pandas dtype=str"] = text.join(answers.add_prefix("k_"))

    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster):
        ddf = dd.read_csv(path, encoding=encoding, dtype=str, keep_default_na=False,
                          blocksize=2_000_000)
        start = time.perf_counter()
        result = kelmora.dask.attribute(ddf, phone).compute()
        took = time.perf_counter() - start
        print(f"dask, {workers} workers, {ddf.npartitions} partitions, dtype=str: {took:.2f} s; "
              f"columns {', '.join(result.columns)}")
        renamed = dict(zip(kelmora.dask.answer_names(ddf.columns), ("k_" + f for f in kelmora.FIELDS)))
        results["dask dtype=str"] = result.rename(columns=renamed)

        # As a user who gives no dtype: the phone column is what pandas makes of it (float64
        # for digits and blanks), and the answers are prefixed rather than renamed.
        ddf = dd.read_csv(path, encoding=encoding, blocksize=2_000_000)
        start = time.perf_counter()
        result = kelmora.dask.attribute(ddf, phone, prefix="k_").compute()
        took = time.perf_counter() - start
        print(f"dask, {workers} workers, read_csv as is ({phone} is {ddf.dtypes[phone]}): "
              f"{took:.2f} s")
        results["dask as is"] = result

    if program:
        # kelmora-lookup over the same file, its CSV read back as text.
        import io
        import subprocess

        start = time.perf_counter()
        done = subprocess.run([program, "--no-progress", "--format", "csv", "-f", path,
                               "--column", phone], capture_output=True, check=True)
        took = time.perf_counter() - start
        cli = pd.read_csv(io.BytesIO(done.stdout), dtype=str, keep_default_na=False)
        print(f"kelmora-lookup -f {path} --column {phone} --format csv: {took:.2f} s")
        print(f"  its header: {', '.join(cli.columns)}")
        cli.columns = [*cli.columns[:4], *("k_" + f for f in kelmora.FIELDS)]  # by position
        results["kelmora-lookup"] = cli

    base = results["pandas dtype=str"].reset_index(drop=True)
    columns = ["k_" + f for f in kelmora.FIELDS]
    base_values = base[columns].astype(object).fillna("").astype(str)
    print("status:", base["k_status"].value_counts().to_dict())
    print("kind:", base["k_kind"].astype(object).fillna("").value_counts().to_dict())
    print("reasons of the invalid:",
          base.loc[base["k_status"] == "invalid", "k_reason"].astype(object).value_counts().to_dict())
    for name, frame in results.items():
        values = frame.reset_index(drop=True)[columns].astype(object).fillna("").astype(str)
        same = (values == base_values).all(axis=1)
        print(f"{name}: {int(same.sum())} of {len(same)} rows as pandas dtype=str")
        if not same.all():
            # pandas' default NA strings ("n/a", "NA", ...) are NaN unless read as text.
            cells = frame.reset_index(drop=True).loc[~same, phone].astype(str)
            print(f"  the others' {phone} cells, as pandas read them:", cells.value_counts().to_dict())
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    w = sub.add_parser("write")
    w.add_argument("path")
    w.add_argument("--rows", type=int, default=200_000)
    w.add_argument("--gbk", action="store_true")
    w.add_argument("--digits-only", action="store_true")
    w.add_argument("--seed", type=int, default=32)
    r = sub.add_parser("run")
    r.add_argument("path")
    r.add_argument("--gbk", action="store_true")
    r.add_argument("--workers", type=int, default=2)
    r.add_argument("--cli", metavar="PROGRAM", help="compare with this kelmora-lookup too")
    args = parser.parse_args()
    if args.command == "write":
        write(args.path, args.rows, args.gbk, args.digits_only, args.seed)
        return 0
    return run(args.path, args.gbk, args.workers, args.cli)


if __name__ == "__main__":
    sys.exit(main())
