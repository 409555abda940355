#!/usr/bin/env python3
# Writes md5_vectors.txt (and the binary input md5_large.bin): the RFC 1321
# appendix A.5 suite, inputs of 55, 56, 63, 64 and 65 bytes around the
# padding boundary, and a larger binary input, digested by Python's hashlib.
# Run from this folder: python3 gen_md5_vectors.py > md5_vectors.txt
# Line format: <name> <input hex, "-" if empty, "@file" for a file> <digest>
# Cross-check any line with: printf '...' | openssl md5
import hashlib
import random

suite = [
    b"",
    b"a",
    b"abc",
    b"message digest",
    b"abcdefghijklmnopqrstuvwxyz",
    b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
    b"1234567890" * 8,
]
print("# RFC 1321 A.5 suite, padding-boundary lengths and a large input, by hashlib")
for i, data in enumerate(suite):
    print(f"rfc1321_{i} {data.hex() or '-'} {hashlib.md5(data).hexdigest()}")

rng = random.Random(1321)
for n in (55, 56, 63, 64, 65, 119, 120, 128):
    # Binary, NUL bytes included, so nothing stops at a terminator.
    data = bytes(rng.getrandbits(8) for _ in range(n))
    print(f"len_{n} {data.hex()} {hashlib.md5(data).hexdigest()}")

large = bytes(rng.getrandbits(8) for _ in range(70001))
with open("md5_large.bin", "wb") as f:
    f.write(large)
print(f"large @md5_large.bin {hashlib.md5(large).hexdigest()}")
