"""Writes the cffi module that describes the C ABI of tavrin_cabi.h (cffi's out-of-line ABI
mode), so that importing tavrin on PyPy parses no C declarations.

    python emit_ffi.py HEADER OUTPUT
"""

import sys

from cffi import FFI


def declarations(header_text):
    """The part of the header that cffi reads: between the cdef markers."""
    return header_text.split("/* cdef begin */")[1].split("/* cdef end */")[0]


def main(header, output):
    builder = FFI()
    with open(header, encoding="utf-8") as text:
        builder.cdef(declarations(text.read()))
    builder.set_source("tavrin._tavrin_cabi", None)
    builder.emit_python_code(output)


if __name__ == "__main__":
    main(*sys.argv[1:])
