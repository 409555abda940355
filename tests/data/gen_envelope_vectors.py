#!/usr/bin/env python3
# Writes request_envelope_vectors.txt: the plain request envelope of a client
# handle and its encrypted body, built here independently of the library.
#
# The envelope is a compact JSON object with the members corpid, agentid,
# ability_id, job_info and data, in this order. Strings are escaped by hand,
# byte by byte (json.dumps would escape non-ASCII and write lower-case hex):
#   "  -> \"      \  -> \\      0x08 0x09 0x0A 0x0C 0x0D -> \b \t \n \f \r
#   any other byte below 0x20 (NUL included) -> \u00XX with upper-case hex
#   every other byte (slash, 0x7F, 0x80..0xFF) is copied unchanged.
# The body is the standard Base64 of AES-256-CBC (key = the 32 decoded key
# bytes, IV = their first 16 bytes, 32-byte padding of value p) by Python's
# `cryptography` package.
#
# Run from this folder: python3 gen_envelope_vectors.py > request_envelope_vectors.txt
# Line format (one space between fields, "-" for an empty field):
#   <name> <aes key text> <corpid hex> <agentid> <ability hex> <job hex>
#   <request hex> <plain envelope hex> <body>
import base64
import random

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SHORT = {0x22: b'\\"', 0x5C: b"\\\\", 0x08: b"\\b", 0x09: b"\\t",
         0x0A: b"\\n", 0x0C: b"\\f", 0x0D: b"\\r"}


def json_string(value: bytes) -> bytes:
    out = bytearray(b'"')
    for b in value:
        if b in SHORT:
            out += SHORT[b]
        elif b < 0x20:
            out += b"\\u00%02X" % b
        else:
            out.append(b)
    out += b'"'
    return bytes(out)


def envelope(corpid, agentid, ability, job, request) -> bytes:
    return (b'{"corpid":' + json_string(corpid) +
            b',"agentid":' + str(agentid).encode() +
            b',"ability_id":' + json_string(ability) +
            b',"job_info":' + json_string(job) +
            b',"data":' + json_string(request) + b"}")


def pack(key: bytes, plain: bytes) -> str:
    p = 32 - len(plain) % 32
    enc = Cipher(algorithms.AES(key), modes.CBC(key[:16])).encryptor()
    return base64.b64encode(enc.update(plain + bytes([p]) * p) + enc.finalize()).decode()


rng = random.Random(1301)
key = bytes(rng.getrandbits(8) for _ in range(32))
key_text = base64.b64encode(key).decode()[:43]  # the key file drops the "="
assert len(key_text) == 43

CASES = [
    ("typical", b"ww1234567890", 1000002, b"ability_a", b"job_1",
     b'{"msg":"hello","to":["u1","u2"]}'),
    ("agentid_zero", b"ww1", 0, b"ab", b"jb", b"{}"),
    ("agentid_max", b"ww1", 4294967295, b"ab", b"jb", b"{}"),
    ("empty_ability_and_job", b"ww1", 7, b"", b"", b'{"a":1}'),
    ("empty_request", b"ww1", 7, b"ab", b"jb", b""),
    ("control_escapes", b"ww1", 7, b"ab", b"jb",
     b"a\nb\tc\x01d\x08e\x0cf\rg\x1fh\x7fi"),
    ("quote_and_backslash", b'c"o\\rp', 7, b'a"b', b"j\\b", b'{"k":"v\\"w"}'),
    ("slash_del_utf8_unchanged", b"ww1", 7, b"ab", b"jb",
     "{\"path\":\"/a/b\",\"t\":\"\u00e9\u4e2d\U0001F600\"}".encode() + b"\x7f"),
    ("invalid_utf8_unchanged", b"ww1", 7, b"\xff\xfe", b"jb", b"\xc3\x28\x80"),
    ("nul_inside_fields", b"ww\x001", 7, b"a\x00b", b"j\x00", b"{\"a\":\"\x00\"}"),
    ("invalid_json_request", b"ww1", 7, b"ab", b"jb", b'{"unterminated": [1, 2'),
    ("long_request", b"ww1", 7, b"ab", b"jb",
     bytes(rng.choice(b'abc"\\\n\t\x00/') for _ in range(3000))),
]

print("# request envelopes and bodies, by hand-rolled escaping + python cryptography")
for name, corpid, agentid, ability, job, request in CASES:
    plain = envelope(corpid, agentid, ability, job, request)
    fields = [corpid.hex() or "-", str(agentid), ability.hex() or "-",
              job.hex() or "-", request.hex() or "-", plain.hex(), pack(key, plain)]
    print(name, key_text, " ".join(fields))
