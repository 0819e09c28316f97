"""The module against kelmora-lookup, the command line of the same library, on the same texts."""
import random

import pandas as pd

import kelmora
from conftest import frame_rows, run_lookup


def _texts():
    rng = random.Random(25)
    texts = []
    # Every 97th seven-digit prefix of the mobile range, found or not, in the ways people write.
    for prefix in range(1300000, 2000000, 97):
        digits = f"{prefix}{rng.randrange(10000):04d}"
        style = rng.randrange(6)
        if style == 0:
            texts.append(digits)
        elif style == 1:
            texts.append(f"+86 {digits[:3]} {digits[3:7]} {digits[7:]}")
        elif style == 2:
            texts.append(f"0086-{digits}")
        elif style == 3:
            texts.append(digits.translate(str.maketrans("0123456789", "０１２３４５６７８９")))
        elif style == 4:
            texts.append(digits[:-1])  # too short
        else:
            texts.append(digits + "x")
    # The other kinds between them, extensions too: answers of many classes side by side.
    others = ["010-12345678-8001", "(0755) 1234 5678转12", "0571 8765 4321", "0755-1234567",
              "4001234567", "800-123-4567 x9", "110", "10086", "12345", "95588", "1065912345",
              "+852 2123 4567", "00855 12 345 678", "+1 212 555 0123", "+999 1234", ""]
    for i in range(0, len(texts), 7):
        texts.insert(i, others[i % len(others)])
    return texts


def test_lookup_many_and_attribute_agree_with_kelmora_lookup(kelmora_lookup, tmp_path):
    texts = _texts()
    path = tmp_path / "numbers.txt"
    path.write_text("".join(t + "\n" for t in texts), encoding="utf-8")
    records = run_lookup(kelmora_lookup, ["-f", str(path)])
    assert records[0] == ["input", *kelmora.FIELDS]
    expected = [tuple(r[1:]) for r in records[1:]]
    assert [r[0] for r in records[1:]] == texts
    assert len(expected) == len(texts) > 7000
    assert {e[0] for e in expected} == {"found", "invalid", "unknown"}
    assert {e[9] for e in expected} >= {"mobile", "fixed_line", "toll_free", "shared_cost",
                                        "emergency", "carrier_service", "public_service",
                                        "enterprise_service", "sms_port", "international", ""}
    assert {e[13] for e in expected} >= {"", "8001", "12", "9"}

    assert [tuple(a) for a in kelmora.lookup_many(texts)] == expected
    frame = kelmora.attribute(pd.Series(texts))
    assert frame_rows(frame) == expected
