#!/usr/bin/env python3
# Writes base64_vectors.txt: RFC 4648 section 10 vectors plus seeded random
# binary inputs, each encoded by Python's own base64 module.
# Run from this folder: python3 gen_base64_vectors.py > base64_vectors.txt
# Line format: <name> <input hex, "-" if empty> <base64 text, "-" if empty>
import base64
import random

rfc = [b"", b"f", b"fo", b"foo", b"foob", b"fooba", b"foobar"]
print("# RFC 4648 section 10 test vectors and random binary, by Python base64")
for i, data in enumerate(rfc):
    enc = base64.b64encode(data).decode()
    print(f"rfc4648_{i} {data.hex() or '-'} {enc or '-'}")

rng = random.Random(4648)
lengths = list(range(1, 33)) + [63, 64, 65, 100, 255, 256, 1000, 1021, 4097]
for n in lengths:
    data = bytes(rng.getrandbits(8) for _ in range(n))
    print(f"random_{n} {data.hex()} {base64.b64encode(data).decode()}")
# Every byte value once, so each table entry is exercised.
every = bytes(range(256))
print(f"all_bytes {every.hex()} {base64.b64encode(every).decode()}")
