#!/usr/bin/env python3
"""Mobile-number attribution from Python through libkelmora's C API (ctypes, no build step).

    python3 kelmora_lookup.py 13800138000 "+86 189-1234-5678"
    python3 kelmora_lookup.py --library build/dev/lookup/libkelmora.so 13800138000

Prints one tab-separated line per number: the text given, the status (found, invalid,
unknown), then carrier, card type, province, city, postal code and area code when found, or
the reason when invalid. Without --library the installed libkelmora.so.1 is loaded.
"""
import argparse
import ctypes
import sys


class Answer(ctypes.Structure):
    """struct kelmora_answer of kelmora.h, field for field."""
    _fields_ = [
        ("status", ctypes.c_int),
        ("reason", ctypes.c_char_p),
        ("number", ctypes.c_char * 12),
        ("corp", ctypes.c_char_p),
        ("card_type", ctypes.c_char_p),
        ("province", ctypes.c_char_p),
        ("city", ctypes.c_char_p),
        ("city_codes_found", ctypes.c_int),
        ("postal_code", ctypes.c_char_p),
        ("area_code", ctypes.c_char_p),
    ]


def load(path):
    lib = ctypes.CDLL(path)
    lib.kelmora_open.restype = ctypes.c_void_p
    lib.kelmora_open.argtypes = []
    lib.kelmora_lookup.restype = ctypes.c_int
    lib.kelmora_lookup.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                   ctypes.POINTER(Answer)]
    lib.kelmora_status_name.restype = ctypes.c_char_p
    lib.kelmora_status_name.argtypes = [ctypes.c_int]
    lib.kelmora_close.restype = None
    lib.kelmora_close.argtypes = [ctypes.c_void_p]
    return lib


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default="libkelmora.so.1")
    parser.add_argument("numbers", nargs="+")
    args = parser.parse_args()

    lib = load(args.library)
    handle = lib.kelmora_open()
    if not handle:
        sys.exit("kelmora_lookup.py: kelmora_open failed")
    try:
        answer = Answer()
        for text in args.numbers:
            data = text.encode("utf-8")
            status = lib.kelmora_lookup(handle, data, len(data), ctypes.byref(answer))
            fields = [text, lib.kelmora_status_name(status).decode()]
            if status == 0:
                fields += [answer.corp, answer.card_type, answer.province, answer.city,
                           answer.postal_code, answer.area_code]
            elif status == 1:
                fields.append(answer.reason)
            print("\t".join(f if isinstance(f, str) else f.decode("utf-8") for f in fields))
    finally:
        lib.kelmora_close(handle)


if __name__ == "__main__":
    main()
