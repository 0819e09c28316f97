"""The numbering plan beside the mobile prefixes: area codes and their local lengths, the
nationwide and short service numbers, country calling codes with their names in Chinese, and
the carrier each mobile segment is allotted to.

Facts come from libphonenumber's metadata as Debian's python3-phonenumbers carries it (the
same release as libphonenumber-dev, Apache-2.0), read at build time and written as our own
small CSV files; the places behind each area code are our own YouBian table.  Nothing of
libphonenumber is copied: only which lengths a pattern accepts and which code a region dials;
region names in Chinese come from CLDR through ICU.
"""

import collections
import itertools
import os
import re

import rules

try:  # the parser behind re, under its name since Python 3.11
    import re._constants as _sre
    import re._parser as _sre_parse
except ImportError:  # pragma: no cover - older Pythons
    import sre_constants as _sre
    import sre_parse as _sre_parse

AREA_CODE_HEADER = ("quhao", "lengths")
SERVICE_HEADER = ("prefix", "lengths", "kind", "carrier", "name")
COUNTRY_HEADER = ("code", "leading", "region", "name")
SEGMENT_HEADER = ("segment", "carrier")

# Local numbers of these lengths are ordinary lines; shorter ones behind an area code are
# local service numbers, which this table does not describe.
LOCAL_LENGTHS = (7, 8)

# Region names are CLDR's Chinese display names through ICU (Debian python3-icu, ICU 72.1),
# as libphonenumber's C++ geocoder gives them for a country; where CLDR has a short form that
# people in China use, that one.
ICU_VERSION = "72.1"
REGION_NAME_OVERRIDES = {"HK": "香港", "MO": "澳门"}

# Calling codes of no country (ITU-T E.164 assignments of global services).
GLOBAL_SERVICE_NAMES = {
    800: "国际免费电话", 808: "国际分摊付费电话", 870: "国际海事卫星", 878: "通用个人电信",
    881: "全球移动卫星系统", 882: "国际网络", 883: "国际网络", 888: "联合国人道主义事务协调厅",
    979: "国际增值费率电话",
}

# Service numbers.  Lengths count every digit.  Longest prefix wins.  The classes and lengths
# follow libphonenumber's CN metadata where it has them (110/119/120, 100xx, 95xxx(x), 400,
# 800, 950); the rest are the national numbering plan's blocks (电信网编号计划): 12xxx public
# lines, 96xxx enterprise lines, 106 SMS gateway ports, 122 and 112 (the GSM emergency
# number, 3GPP TS 22.101).  Names only where the assignment is public and beyond doubt.
SERVICES = [
    ("800", (10,), "toll_free", "", ""),
    ("400", (10,), "shared_cost", "", ""),
    ("950", (10, 11), "shared_cost", "", ""),
    ("110", (3,), "emergency", "", "报警"),
    ("119", (3,), "emergency", "", "火警"),
    ("120", (3,), "emergency", "", "急救"),
    ("122", (3,), "emergency", "", "交通事故报警"),
    ("112", (3,), "emergency", "", "紧急呼叫"),
    ("100", (5,), "carrier_service", "", ""),
    ("10086", (5,), "carrier_service", "移动", "中国移动客服"),
    ("10010", (5,), "carrier_service", "联通", "中国联通客服"),
    ("10000", (5,), "carrier_service", "电信", "中国电信客服"),
    ("10099", (5,), "carrier_service", "广电", "中国广电客服"),
    ("12", (5,), "public_service", "", ""),
    ("12110", (5,), "public_service", "", "短信报警"),
    ("12121", (5,), "public_service", "", "天气预报"),
    ("12122", (5,), "public_service", "", "高速公路救援"),
    ("12306", (5,), "public_service", "", "铁路客户服务"),
    ("12315", (5,), "public_service", "", "市场监管投诉举报"),
    ("12319", (5,), "public_service", "", "城市管理服务"),
    ("12320", (5,), "public_service", "", "卫生健康热线"),
    ("12321", (5,), "public_service", "", "网络不良与垃圾信息举报"),
    ("12333", (5,), "public_service", "", "人力资源和社会保障服务"),
    ("12345", (5,), "public_service", "", "政务服务便民热线"),
    ("12348", (5,), "public_service", "", "公共法律服务"),
    ("12355", (5,), "public_service", "", "青少年服务"),
    ("12358", (5,), "public_service", "", "价格监督举报"),
    ("12366", (5,), "public_service", "", "纳税服务"),
    ("12368", (5,), "public_service", "", "诉讼服务"),
    ("12369", (5,), "public_service", "", "生态环境举报"),
    ("12388", (5,), "public_service", "", "纪检监察举报"),
    ("12395", (5,), "public_service", "", "水上遇险求救"),
    ("95", (5, 6), "enterprise_service", "", ""),
    ("96", (5, 6), "enterprise_service", "", ""),
    ("106", tuple(range(8, 21)), "sms_port", "", ""),
]


def lengths_text(lengths):
    return " ".join(str(n) for n in sorted(lengths))


def local_lengths(fixed_line_pattern, code):
    """The lengths of ordinary local numbers that the fixed-line pattern accepts after `code`
    (without its 0): every sample of that length beginning 2-7 must match (010 and 021 refuse
    some beginning 1 or 8, which this table does not describe)."""
    full = re.compile("(?:%s)$" % fixed_line_pattern)
    found = []
    for length in LOCAL_LENGTHS:
        samples = [d + filler[: length - 1] for d in "234567"
                   for filler in ("2345678901", "0000000000", "9999999999")]
        if all(full.match(code[1:] + s) for s in samples):
            found.append(length)
    return found


def area_codes(phonenumbers, youbian_rows):
    """[(quhao, lengths text)] for every area code of YouBian, and the codes the pattern
    refuses."""
    pattern = phonenumbers.PhoneMetadata.metadata_for_region("CN").fixed_line \
        .national_number_pattern
    rows, refused = [], []
    for code in sorted({row[3] for row in youbian_rows}):
        lengths = local_lengths(pattern, code)
        if lengths:
            rows.append((code, lengths_text(lengths)))
        else:
            refused.append(code)
    return rows, refused


def codes_only_in_pattern(phonenumbers, youbian_rows):
    """Area codes the fixed-line pattern accepts that YouBian has no place for."""
    pattern = phonenumbers.PhoneMetadata.metadata_for_region("CN").fixed_line \
        .national_number_pattern
    ours = {row[3] for row in youbian_rows}
    candidates = ["0" + str(n) for n in itertools.chain((10,), range(20, 30), range(300, 1000))]
    return [c for c in candidates if c not in ours and local_lengths(pattern, c)]


def region_name(icu, region):
    if region in REGION_NAME_OVERRIDES:
        return REGION_NAME_OVERRIDES[region]
    name = icu.Locale("", region).getDisplayCountry(icu.Locale("zh"))
    if not name or name == region:
        raise rules.Refusal(f"ICU has no Chinese name for region {region}")
    return name


def leading_prefixes(pattern, longest=5):
    """The shortest digit strings with which numbers of a region begin, from the metadata's
    leading-digits pattern."""
    full = re.compile("(?:%s)$" % pattern)
    found = []
    for length in range(1, longest + 1):
        for digits in itertools.product("0123456789", repeat=length):
            text = "".join(digits)
            if any(text.startswith(f) for f in found):
                continue
            if full.match(text):
                found.append(text)
    return found


# Local numbers tried after each area code: an exchange from 2 to 9, as the plan allots them.
NANP_LOCAL_EXAMPLES = ("2345678", "4567890", "7654321")


def nanp_area_codes(phonenumbers, region):
    """The area codes of a North American region that the metadata gives no leading digits
    (Canada shares +1 with the United States, its area codes only in its number patterns):
    those whose numbers libphonenumber gives to the region. Codes for the whole plan (800, 900)
    stay with the first region, as there."""
    found = []
    for area in range(200, 1000):
        if any(phonenumbers.region_code_for_number(
                phonenumbers.PhoneNumber(country_code=1, national_number=int(f"{area}{local}")))
               == region for local in NANP_LOCAL_EXAMPLES):
            found.append(str(area))
    return found


# The kinds of number a region's metadata describes by a pattern of its own.
NUMBER_TYPES = ("fixed_line", "mobile", "toll_free", "premium_rate", "shared_cost",
                "personal_number", "voip", "pager", "uan", "voicemail")


def _class_digits(items):
    digits = set()
    for op, av in items:
        if op == _sre.LITERAL:
            digits.add(chr(av))
        elif op == _sre.RANGE:
            digits.update(chr(c) for c in range(av[0], av[1] + 1))
        elif op == _sre.CATEGORY and av == _sre.CATEGORY_DIGIT:
            digits.update("0123456789")
        else:
            raise rules.Refusal(f"a number pattern holds a class item this reader does not know: {op}")
    return sorted(d for d in digits if d in "0123456789")


def _numbers(items, heads, length):
    """The strings of the parsed pattern `items` after each of `heads`: every choice while a
    string is shorter than `length`, then the first one only."""
    for op, av in items:
        if op == _sre.LITERAL:
            heads = {h + chr(av) for h in heads}
        elif op in (_sre.IN, _sre.CATEGORY):
            digits = _class_digits(av if op == _sre.IN else [(op, av)])
            heads = {h + d for h in heads for d in (digits if len(h) < length else digits[:1])}
        elif op == _sre.BRANCH:
            heads = set().union(*(_numbers(alt, heads, length) for alt in av[1]))
        elif op == _sre.SUBPATTERN:
            heads = _numbers(av[-1], heads, length)
        elif op in (_sre.MAX_REPEAT, _sre.MIN_REPEAT):
            low, high, sub = av
            for _ in range(low):
                heads = _numbers(sub, heads, length)
            found = set(heads)
            extra = 0
            while (high == _sre.MAXREPEAT or low + extra < high) and extra <= length:
                heads = _numbers(sub, heads, length)
                found |= heads
                extra += 1
            heads = found
        else:
            raise rules.Refusal(f"a number pattern holds an item this reader does not know: {op}")
    return heads


def pattern_numbers(pattern, length):
    """Numbers the pattern takes: at least one beginning with each digit string of `length` that
    can begin one of its numbers (and every shorter number it takes)."""
    return _numbers(_sre_parse.parse(pattern), {""}, length)


def shortest_prefixes(prefixes):
    """The same numbers under the fewest prefixes: ten sibling prefixes become their parent."""
    found = set(prefixes)
    merged = True
    while merged:
        merged = False
        for parent in sorted({p[:-1] for p in found if len(p) > 1}):
            children = {parent + d for d in "0123456789"}
            if children <= found:
                found = (found - children) | {parent}
                merged = True
    return sorted((p for p in found if not any(p != o and p.startswith(o) for o in found)),
                  key=lambda p: (len(p), p))


def shared_code_prefixes(phonenumbers, code, region, length=6):
    """The leading digits of a region that shares its calling code but has none in the metadata
    (Guernsey and Jersey under +44, Christmas Island under +61): the prefixes of `length` digits
    of the numbers its own patterns take that libphonenumber gives to it and not to a region
    before it in the code's list."""
    meta = phonenumbers.PhoneMetadata.metadata_for_region(region)
    taken = set()
    for kind in NUMBER_TYPES:
        desc = getattr(meta, kind, None)
        if desc is None or desc.national_number_pattern is None:
            continue
        for national in pattern_numbers(desc.national_number_pattern, length):
            zeros = len(national) - len(national.lstrip("0"))
            number = phonenumbers.PhoneNumber(
                country_code=code, national_number=int(national),
                italian_leading_zero=True if zeros else None,
                number_of_leading_zeros=zeros if zeros > 1 else None)
            if phonenumbers.region_code_for_number(number) == region:
                taken.add(national[:length])
    return shortest_prefixes(taken)


def countries(phonenumbers, icu):
    rows = []
    for code, regions in sorted(phonenumbers.COUNTRY_CODE_TO_REGION_CODE.items()):
        if code == 86:
            continue
        if regions[0] == "001":
            rows.append((str(code), "", "001", GLOBAL_SERVICE_NAMES.get(code, "")))
            continue
        rows.append((str(code), "", regions[0], region_name(icu, regions[0])))
        for region in regions[1:]:
            meta = phonenumbers.PhoneMetadata.metadata_for_region(region)
            if meta.leading_digits:
                prefixes = leading_prefixes(meta.leading_digits)
            elif code == 1:
                prefixes = nanp_area_codes(phonenumbers, region)
            else:
                prefixes = shared_code_prefixes(phonenumbers, code, region)
            name = region_name(icu, region)
            for prefix in prefixes:
                rows.append((str(code), prefix, region, name))
    return rows


def segments():
    return sorted(rules.SEGMENT_ALLOTMENT.items())


def services():
    return [(p, lengths_text(n), k, c, name) for p, n, k, c, name in sorted(SERVICES)]


def geocode_check(phonenumbers_geodata, youbian_rows):
    """Per area code: libphonenumber's Chinese place against our cities.  Returns
    [(code, theirs, ours)] where no city of ours occurs in their text."""
    data = phonenumbers_geodata.GEOCODE_DATA
    cities = collections.defaultdict(list)
    for _, diqu, _, quhao in youbian_rows:
        cities[quhao].append(diqu)
    differences = []
    for code, names in sorted(cities.items()):
        key = "86" + code[1:] + "2345678"
        theirs = None
        for n in range(len(key), 2, -1):
            entry = data.get(key[:n])
            if entry and "zh" in entry:
                theirs = entry["zh"]
                break
        if theirs is None or not any(name in theirs for name in names):
            differences.append((code, theirs or "", "、".join(names)))
    return differences


# The libphonenumber files the plan is read from, and their digest: a different release must be
# looked at (and this pin changed) before its facts enter the data.
LIBPHONENUMBER_VERSION = "8.12.57"
LIBPHONENUMBER_FILES = ("data/*.py", "shortdata/region_CN.py")
LIBPHONENUMBER_SHA256 = "3e8948ff35ddac71267693cbb622a38080164a65c80d6e6ba897214f62015f87"


def libphonenumber_digest(package_dir):
    """sha256 over the plan's files (relative name, NUL, contents, in name order)."""
    import glob
    import hashlib
    import os
    h = hashlib.sha256()
    names = sorted({os.path.relpath(p, package_dir) for pattern in LIBPHONENUMBER_FILES
                    for p in glob.glob(os.path.join(package_dir, pattern))})
    for name in names:
        h.update(name.encode() + b"\0")
        with open(os.path.join(package_dir, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest(), len(names)


def load_libphonenumber(package_dir, expected_sha256):
    """(phonenumbers, icu) after checking libphonenumber's files and ICU's version against the
    pins."""
    import sys
    import sources
    parent = os.path.dirname(package_dir)
    if not os.path.isdir(package_dir):
        raise sources.SourceError(f"{package_dir}: not found (apt-get install python3-phonenumbers)")
    digest, count = libphonenumber_digest(package_dir)
    if digest != expected_sha256:
        raise sources.SourceError(f"{package_dir}: {count} plan files have sha256 {digest}, "
                                  f"pinned {expected_sha256}")
    if parent not in sys.path:
        sys.path.insert(0, parent)
    import phonenumbers
    if phonenumbers.__version__ != LIBPHONENUMBER_VERSION:
        raise sources.SourceError(f"phonenumbers {phonenumbers.__version__}, pinned "
                                  f"{LIBPHONENUMBER_VERSION}")
    try:
        import icu
    except ImportError:
        raise sources.SourceError("no ICU for Python (apt-get install python3-icu)") from None
    if icu.ICU_VERSION != ICU_VERSION:
        raise sources.SourceError(f"ICU {icu.ICU_VERSION}, pinned {ICU_VERSION}")
    return phonenumbers, icu
