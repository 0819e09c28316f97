"""kelmora-lookup --format xlsx read back as Excel would, with openpyxl: the values, that every
one is text, the bold frozen header, and what happens to text that a cell cannot hold.

    xlsx_test.py PROGRAM        runs the cases
    xlsx_test.py --dump FILE    prints each sheet of FILE (for the C++ test of the writer)
"""
import os
import pty
import resource
import subprocess
import sys
import tempfile
import unittest
import zipfile

import openpyxl

PROGRAM = None

ADDED = ["status", "reason", "number", "carrier", "card_type", "province", "city",
         "postal_code", "area_code", "kind", "name", "country_code", "country", "extension",
         "source"]


def dump(path):
    """Each sheet as lines: its name, then a row a line, cells as repr(value)/type/bold."""
    book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        print("sheet", sheet.title, "frozen", sheet.freeze_panes)
        for row in sheet.iter_rows():
            print(" | ".join(
                "" if c.value is None else
                "%s%s%s" % (c.value, "" if c.data_type == "s" else "/" + c.data_type,
                            "/bold" if c.font.b else "")
                for c in row))


class XlsxTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="kelmora-xlsx-")
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def run_program(self, *args, stdin=b""):
        return subprocess.run([PROGRAM, *args], input=stdin, capture_output=True,
                              cwd=self.dir.name, timeout=120)

    def rows(self, path):
        book = openpyxl.load_workbook(path)
        return book, [[c for c in row] for row in book.worksheets[0].iter_rows()]

    def test_crm_export_keeps_every_cell_as_written(self):
        # A CRM export: a name column (the clash), ids and amounts that look like numbers,
        # a postal code with a leading zero in the input, a blank phone.
        self.write("crm.csv", "id,姓名,name,phone,amount,zip\r\n"
                   "007,王伟,Wang Wei,13800138000,1.50E+3,010000\r\n"
                   "008,李娜,Li Na,,12,\r\n"
                   "009,张敏,Zhang Min,010-12345678,0.10,\r\n".encode("utf-8"))
        run = self.run_program("-f", "crm.csv", "-c", "phone", "--format", "xlsx",
                               "-o", "out.xlsx")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(run.stderr, b"")
        book, rows = self.rows(self.path("out.xlsx"))
        self.assertEqual(book.sheetnames, ["Sheet1"])
        sheet = book.worksheets[0]
        self.assertEqual(sheet.freeze_panes, "A2")
        header = ["id", "姓名", "name", "phone", "amount", "zip"] + [
            "kelmora_name" if n == "name" else n for n in ADDED]
        self.assertEqual([c.value for c in rows[0]], header)
        self.assertTrue(all(c.font.b for c in rows[0]))
        values = [[c.value for c in row] for row in rows[1:]]
        self.assertEqual(values[0][:15], [
            "007", "王伟", "Wang Wei", "13800138000", "1.50E+3", "010000", "found", None,
            "13800138000", "移动", "GSM", "北京", "北京", "100000", "010"])
        self.assertEqual(values[1][:8], ["008", "李娜", "Li Na", None, "12", None, "invalid",
                                         "no digits"])
        self.assertEqual(values[2][6:16], ["found", None, "01012345678", None, None, "北京",
                                           "北京", "100000", "010", "fixed_line"])
        for row in rows[1:]:
            for cell in row:
                self.assertIn(cell.data_type, ("s", "n") if cell.value is None else ("s",),
                              cell.coordinate)
                self.assertFalse(cell.font.b)
        # The columns take text when something is typed into them in Excel.
        self.assertEqual(sheet.column_dimensions["A"].number_format, "@")

    def test_standard_output_that_is_no_terminal_gets_the_same_workbook(self):
        args = ["13800138000", "--format", "xlsx", "--prefix", "k_"]
        to_file = self.run_program(*args, "-o", "a.xlsx")
        to_pipe = self.run_program(*args)
        self.assertEqual((to_file.returncode, to_pipe.returncode), (0, 0), to_pipe.stderr)
        self.write("b.xlsx", to_pipe.stdout)
        for name in ("a.xlsx", "b.xlsx"):
            _, rows = self.rows(self.path(name))
            self.assertEqual([c.value for c in rows[0]], ["input"] + ["k_" + n for n in ADDED])
            self.assertEqual(rows[1][0].value, "13800138000")
            self.assertEqual(rows[1][9].value, "010")

    def test_no_header_means_no_bold_row_and_nothing_frozen(self):
        run = self.run_program("--format", "xlsx", "--no-header", "-o", "n.xlsx",
                               stdin=b"13900001234\n")
        self.assertEqual(run.returncode, 0, run.stderr)
        book, rows = self.rows(self.path("n.xlsx"))
        self.assertIsNone(book.worksheets[0].freeze_panes)
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0][0].value, "13900001234")
        self.assertFalse(rows[0][0].font.b)

    def test_an_empty_input_gives_a_workbook_with_its_header(self):
        run = self.run_program("--format", "xlsx", "-o", "e.xlsx")
        self.assertEqual(run.returncode, 0, run.stderr)
        _, rows = self.rows(self.path("e.xlsx"))
        self.assertEqual([[c.value for c in row] for row in rows], [["input"] + ADDED])

    def test_text_a_cell_cannot_hold_is_changed_and_said(self):
        long = "长" * 40000
        self.write("odd.tsv", b"text\tphone\n"
                   b"not a character of XML: \xef\xbf\xbf\t1\n"
                   b"_x0041_ and \\t and \x01\t1\n" + long.encode("utf-8") + b"\t1\n")
        run = self.run_program("-f", "odd.tsv", "-c", "phone", "--format", "xlsx",
                               "-o", "odd.xlsx")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr.decode(), (
            "kelmora-lookup: 1 cell was cut to the 32767 characters an Excel cell holds\n"
            "kelmora-lookup: 1 cell was given U+FFFD for bytes that are no UTF-8 or characters "
            "a workbook cannot hold\n"))
        _, rows = self.rows(self.path("odd.xlsx"))
        self.assertEqual(rows[1][0].value, "not a character of XML: \ufffd")
        self.assertEqual(rows[3][0].value, "长" * 32767)
        # Excel reads _xHHHH_ in a cell's text as that character: the sheet escapes the
        # literal one and writes the control character in that form (openpyxl shows the form).
        with zipfile.ZipFile(self.path("odd.xlsx")) as z:
            xml = z.read("xl/worksheets/sheet1.xml").decode("utf-8")
        self.assertIn("<t>_x005F_x0041_ and \t and _x0001_</t>", xml)

    def test_a_workbook_cut_short_is_an_error_and_reaches_no_one(self):
        # The library does not check its writes to the temporary file of the rows: over a
        # file-size limit (or on a full disk) its sheet came out cut short and the run said
        # nothing. The workbook is read back before it goes out.
        self.write("many.txt", b"".join(b"138%08d\n" % i for i in range(20000)))
        self.write("kept.xlsx", b"old")
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (200 << 10, 200 << 10))
        for name, args in [("-o FILE", ["-o", "kept.xlsx"]), ("standard output", [])]:
            with self.subTest(name):
                run = subprocess.run([PROGRAM, "-f", "many.txt", "--format", "xlsx", *args],
                                     capture_output=True, cwd=self.dir.name, timeout=300,
                                     preexec_fn=limit)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(run.stdout, b"")
                self.assertRegex(run.stderr.decode(),
                                 r"^kelmora-lookup: the workbook came out damaged \(xl/"
                                 r"worksheets/sheet1.xml: \d+ rows of 20001\): is the disk of "
                                 r"the temporary folder full\?\n$")
                with open(self.path("kept.xlsx"), "rb") as f:
                    self.assertEqual(f.read(), b"old")

    def test_refusals_and_errors(self):
        cases = [
            ("a terminal cannot show a workbook", ["--format", "xlsx", "1"], True, 2,
             "kelmora-lookup: --format xlsx writes a workbook, which a terminal cannot show; "
             "give -o FILE or redirect standard output to a file\n"
             "Try 'kelmora-lookup --help'.\n"),
            ("a folder that is not there", ["--format", "xlsx", "-o", "gone/x.xlsx", "1"],
             False, 1, "kelmora-lookup: cannot create gone/x.xlsx: No such file or directory\n"),
            ("no byte order mark in a workbook", ["--format", "xlsx", "--bom", "1"], False, 2,
             "kelmora-lookup: --bom is for csv and tsv output; JSON Lines and xlsx have no "
             "byte order mark\nTry 'kelmora-lookup --help'.\n"),
        ]
        for name, args, terminal, status, err in cases:
            with self.subTest(name):
                if terminal:
                    primary, secondary = pty.openpty()
                    try:
                        run = subprocess.run([PROGRAM, *args], stdout=secondary,
                                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                             cwd=self.dir.name, timeout=60)
                    finally:
                        os.close(secondary)
                        os.close(primary)
                else:
                    run = self.run_program(*args)
                    self.assertEqual(run.stdout, b"")
                self.assertEqual(run.returncode, status)
                self.assertEqual(run.stderr.decode(), err)
                self.assertEqual(sorted(os.listdir(self.dir.name)), [])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--dump":
        dump(sys.argv[2])
        sys.exit(0)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
