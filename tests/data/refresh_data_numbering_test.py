"""The numbering plan of tools/refresh-data (numbering.py) on small hand-made inputs.

Run: PYTHONPATH=tools/refresh-data python3 -m unittest discover -s tests/data \
         -p 'refresh_data_*_test.py'
"""

import os
import tempfile
import types
import unittest

import numbering
import sources
from rules import Refusal


class LocalLengthsTest(unittest.TestCase):
    # Two codes of seven digits, one of eight, one of both, one of neither.
    PATTERN = r"(?:311|312)[2-8]\d{6}|10[2-8]\d{7}|851[2-8]\d{6,7}|(?:9\d\d)1\d{6}"

    def test_lengths_follow_the_pattern(self):
        self.assertEqual(numbering.local_lengths(self.PATTERN, "0311"), [7])
        self.assertEqual(numbering.local_lengths(self.PATTERN, "010"), [8])
        self.assertEqual(numbering.local_lengths(self.PATTERN, "0851"), [7, 8])

    def test_a_code_the_pattern_takes_only_for_some_first_digits_has_no_length(self):
        self.assertEqual(numbering.local_lengths(self.PATTERN, "0911"), [])

    def test_codes_the_pattern_refuses_are_reported(self):
        meta = types.SimpleNamespace(
            fixed_line=types.SimpleNamespace(national_number_pattern=self.PATTERN))
        lpn = types.SimpleNamespace(
            PhoneMetadata=types.SimpleNamespace(metadata_for_region=lambda region: meta))
        youbian = [("河北", "石家庄", "050000", "0311"), ("贵州", "贵阳", "550000", "0851"),
                   ("贵州", "遵义", "563000", "0851"), ("X", "Y", "000000", "0911")]
        rows, refused = numbering.area_codes(lpn, youbian)
        self.assertEqual(rows, [("0311", "7"), ("0851", "7 8")])
        self.assertEqual(refused, ["0911"])


class LeadingPrefixesTest(unittest.TestCase):
    def test_patterns_become_their_shortest_digit_prefixes(self):
        self.assertEqual(numbering.leading_prefixes("8001|8[024]9"), ["809", "829", "849", "8001"])
        self.assertEqual(numbering.leading_prefixes("33|7"), ["7", "33"])
        self.assertEqual(numbering.leading_prefixes("268"), ["268"])


class SharedCodePrefixesTest(unittest.TestCase):
    def test_patterns_give_every_prefix_of_their_length_and_one_number_each(self):
        self.assertEqual(numbering.pattern_numbers("1481[25]\\d{2}", 5),
                         {"1481200", "1481500"})
        self.assertEqual(numbering.pattern_numbers("7(?:781|91[17])\\d(?:\\d{2})?", 4),
                         {"77810", "7781000", "79110", "7911000", "79170", "7917000"})
        self.assertEqual(numbering.pattern_numbers("8\\d{2}", 2),
                         {"8" + d + "0" for d in "0123456789"})

    def test_ten_siblings_become_their_parent(self):
        self.assertEqual(numbering.shortest_prefixes(["148%d" % d for d in range(10)] + ["1490"]),
                         ["148", "1490"])
        self.assertEqual(numbering.shortest_prefixes(["7781", "77812", "12"]), ["12", "7781"])

    def test_blocks_given_to_a_region_before_it_are_not_its_own(self):
        kinds = dict.fromkeys(numbering.NUMBER_TYPES)
        kinds["fixed_line"] = types.SimpleNamespace(national_number_pattern="1481[25]\\d{5}")
        kinds["mobile"] = types.SimpleNamespace(national_number_pattern="7781\\d{6}")
        lpn = types.SimpleNamespace(
            PhoneMetadata=types.SimpleNamespace(
                metadata_for_region=lambda r: types.SimpleNamespace(**kinds)),
            PhoneNumber=lambda country_code, national_number, **_: str(national_number),
            # The first region of +44 takes 14815 numbers.
            region_code_for_number=lambda n: "GB" if n.startswith("14815") else "GG")
        self.assertEqual(numbering.shared_code_prefixes(lpn, 44, "GG", length=6),
                         ["7781", "14812"])


class CountriesTest(unittest.TestCase):
    def setUp(self):
        regions = {"KZ": "33|7", "CA": None, "RU": None, "US": None, "VA": None}
        self.lpn = types.SimpleNamespace(
            COUNTRY_CODE_TO_REGION_CODE={1: ("US", "CA"), 7: ("RU", "KZ"), 86: ("CN",),
                                         800: ("001",), 852: ("HK",)},
            PhoneMetadata=types.SimpleNamespace(metadata_for_region=lambda r: types.SimpleNamespace(
                leading_digits=regions.get(r))),
            PhoneNumber=lambda country_code, national_number: (country_code, str(national_number)),
            # Canada is given 416 and 604 numbers, and 867 ones only from exchange 4; 800 stays
            # with the first region of +1 though Canada's patterns take it too.
            region_code_for_number=lambda number: (
                "CA" if number[1].startswith(("416", "604", "8674")) else "US"))
        names = {"US": "美国", "CA": "加拿大", "RU": "俄罗斯", "KZ": "哈萨克斯坦",
                 "HK": "中国香港特别行政区"}

        class Locale:
            def __init__(self, language, region=None):
                self.region = region

            def getDisplayCountry(self, _):
                return names.get(self.region, self.region)

        self.icu = types.SimpleNamespace(Locale=Locale)

    def test_rows_name_codes_blocks_and_global_services(self):
        self.assertEqual(numbering.countries(self.lpn, self.icu), [
            ("1", "", "US", "美国"),
            ("1", "416", "CA", "加拿大"), ("1", "604", "CA", "加拿大"), ("1", "867", "CA", "加拿大"),
            ("7", "", "RU", "俄罗斯"), ("7", "7", "KZ", "哈萨克斯坦"), ("7", "33", "KZ", "哈萨克斯坦"),
            ("800", "", "001", "国际免费电话"),
            ("852", "", "HK", "香港")])  # CLDR's short form, not ICU's long one

    def test_a_region_without_a_chinese_name_stops_the_run(self):
        self.lpn.COUNTRY_CODE_TO_REGION_CODE[999] = ("ZZ",)
        with self.assertRaises(Refusal):
            numbering.countries(self.lpn, self.icu)


class ServicesTest(unittest.TestCase):
    def test_rows_are_sorted_by_prefix_with_their_lengths(self):
        rows = numbering.services()
        self.assertEqual([r[0] for r in rows], sorted(r[0] for r in rows))
        self.assertIn(("10086", "5", "carrier_service", "移动", "中国移动客服"), rows)
        self.assertIn(("950", "10 11", "shared_cost", "", ""), rows)
        self.assertEqual(len({r[0] for r in rows}), len(rows))


class PinTest(unittest.TestCase):
    def test_files_other_than_the_pinned_ones_are_refused(self):
        with tempfile.TemporaryDirectory() as d:
            package = os.path.join(d, "phonenumbers")
            os.makedirs(os.path.join(package, "data"))
            with open(os.path.join(package, "data", "region_CN.py"), "w") as f:
                f.write("changed")
            with self.assertRaisesRegex(sources.SourceError, "1 plan files have sha256"):
                numbering.load_libphonenumber(package, "0" * 64)


if __name__ == "__main__":
    unittest.main()
