#!/usr/bin/env python3
# Writes signer_vectors.txt: canonical texts and HMAC-SHA256 signatures of the
# request signing rule, computed here with Python's hashlib and hmac only.
#
# The rule: the pairs "body-md5=<md5 hex of the body>", "method=<method>" and
# "<name>=<value>" for every header named exactly zt-timestamp, zt-nonce or
# zt-secret-ver (case-sensitive) are collected, a pair with an empty value is
# dropped, the pairs are sorted byte-wise, each is followed by a line feed,
# and the text is signed with HMAC-SHA256 under the raw key bytes.
#
# Run from this folder: python3 gen_signer_vectors.py > signer_vectors.txt
# Line format (fields separated by one space, "-" for an empty field):
#   <name> <key hex> <method hex> <body hex> <headers> <canonical hex> <signature>
# <headers> is a comma-separated list of <name hex>:<value hex> in the order
# the test inserts them ("-" when there are none).
import hashlib
import hmac

SIGNED = {b"zt-timestamp", b"zt-nonce", b"zt-secret-ver"}


def canonical(method: bytes, headers, body: bytes) -> bytes:
    pairs = [b"body-md5=" + hashlib.md5(body).hexdigest().encode()]
    if method:
        pairs.append(b"method=" + method)
    for name, value in headers:
        if name in SIGNED and value:
            pairs.append(name + b"=" + value)
    pairs.sort()  # bytes compare as unsigned values
    return b"".join(p + b"\n" for p in pairs)


def hx(b: bytes) -> str:
    return b.hex() or "-"


BODY = b"q83vAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw=="
TYPICAL = [
    (b"zt-timestamp", b"1700000000"),
    (b"zt-nonce", b"3735928559"),
    (b"zt-secret-ver", b"7"),
    (b"zt-program-id", b"p1"),
    (b"zt-req-id", b"a1B2c3D4e5F6g7H8"),
    (b"Content-Type", b"text/plain"),
]

CASES = [
    ("typical_request", b"signkey", b"POST", BODY, TYPICAL),
    ("only_unsigned_headers", b"signkey", b"POST", BODY,
     [(b"zt-status", b"0"), (b"zt-program-id", b"p1"), (b"zt-req-id", b"r1")]),
    ("case_variants_not_signed", b"signkey", b"POST", BODY,
     [(b"Zt-nonce", b"1"), (b"ZT-NONCE", b"2"), (b"zt-nonce", b"3"),
      (b"ZT-TIMESTAMP", b"4"), (b"Zt-Secret-Ver", b"5")]),
    ("two_nonces_sorted", b"signkey", b"POST", BODY,
     [(b"zt-nonce", b"b"), (b"zt-nonce", b"a")]),
    ("nonce_prefix_sorts_first", b"signkey", b"POST", BODY,
     [(b"zt-nonce", b"12"), (b"zt-nonce", b"1")]),
    ("high_byte_sorts_unsigned", b"signkey", b"POST", BODY,
     [(b"zt-nonce", b"\xff"), (b"zt-nonce", b"a")]),
    ("empty_header_value_dropped", b"signkey", b"POST", BODY,
     [(b"zt-timestamp", b""), (b"zt-nonce", b"42"), (b"zt-secret-ver", b"7")]),
    ("empty_method", b"signkey", b"", BODY, TYPICAL),
    ("callback_method_get", b"signkey", b"GET", BODY, TYPICAL),
    ("empty_body", b"signkey", b"POST", b"", TYPICAL),
    ("body_with_nuls", b"signkey", b"POST", b"ab\x00cd\x00\x00ef", TYPICAL),
    ("key_with_nul", b"sign\x00key", b"POST", BODY, TYPICAL),
    ("long_binary_key", bytes(range(256)) * 2, b"POST", BODY, TYPICAL),
    ("no_headers", b"signkey", b"POST", BODY, []),
]

print("# HMAC-SHA256 request signatures, by python hashlib/hmac")
for name, key, method, body, headers in CASES:
    text = canonical(method, headers, body)
    sig = hmac.new(key, text, hashlib.sha256).hexdigest()
    hdrs = ",".join(f"{n.hex()}:{v.hex()}" for n, v in headers) or "-"
    print(f"{name} {hx(key)} {hx(method)} {hx(body)} {hdrs} {text.hex()} {sig}")
