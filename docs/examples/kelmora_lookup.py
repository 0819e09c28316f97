#!/usr/bin/env python3
"""Phone-number attribution from Python through libkelmora's C API (ctypes, no build step).

    python3 kelmora_lookup.py 13800138000 "010-12345678" "+852 2123 4567" 10086
    python3 kelmora_lookup.py --library build/dev/lookup/libkelmora.so 13800138000

Prints one tab-separated line per number: the text given, the status (found, invalid,
unknown), then, when found, the kind (mobile, fixed_line, toll_free, shared_cost, emergency,
carrier_service, public_service, enterprise_service, sms_port, international) and every field
the answer has, as name=value; when invalid or unknown, the reason. Without --library the
installed libkelmora.so.1 is loaded. The fields come from the library by name
(kelmora_field_name), so a later library's new fields appear here without a change.
"""
import argparse
import ctypes
import sys

FIELDS_MAX = 64  # KELMORA_FIELDS_MAX of kelmora.h


class Fields(ctypes.Structure):
    """struct kelmora_fields of kelmora.h."""
    _fields_ = [
        ("status", ctypes.c_int),
        ("number", ctypes.c_char * 32),
        ("value", ctypes.c_char_p * FIELDS_MAX),
    ]


def load(path):
    lib = ctypes.CDLL(path)
    lib.kelmora_open.restype = ctypes.c_void_p
    lib.kelmora_open.argtypes = []
    lib.kelmora_lookup_fields.restype = ctypes.c_int
    lib.kelmora_lookup_fields.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                          ctypes.POINTER(Fields)]
    lib.kelmora_field_count.restype = ctypes.c_size_t
    lib.kelmora_field_count.argtypes = []
    lib.kelmora_field_name.restype = ctypes.c_char_p
    lib.kelmora_field_name.argtypes = [ctypes.c_size_t]
    lib.kelmora_close.restype = None
    lib.kelmora_close.argtypes = [ctypes.c_void_p]
    return lib


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default="libkelmora.so.1")
    parser.add_argument("numbers", nargs="+")
    args = parser.parse_args()

    lib = load(args.library)
    names = [lib.kelmora_field_name(i).decode() for i in range(lib.kelmora_field_count())]
    handle = lib.kelmora_open()
    if not handle:
        sys.exit("kelmora_lookup.py: kelmora_open failed")
    try:
        answer = Fields()
        for text in args.numbers:
            data = text.encode("utf-8")
            lib.kelmora_lookup_fields(handle, data, len(data), ctypes.byref(answer))
            values = dict(zip(names, (answer.value[i].decode("utf-8") for i in range(len(names)))))
            line = [text, values["status"]]
            if values["status"] == "found":
                line.append(values["kind"])
                line += [f"{name}={value}" for name, value in values.items()
                         if value and name not in ("status", "kind")]
            else:
                line.append(values["reason"])
            print("\t".join(line))
    finally:
        lib.kelmora_close(handle)


if __name__ == "__main__":
    main()
