#!/usr/bin/python3
"""Known-answer vectors for the platform simulator's signing rule and cipher.

Computed independently with Python's hmac/hashlib and the `cryptography`
package. Run from the repository root to regenerate:

    /usr/bin/python3 tests/data/gen_sim_vectors.py > tests/data/sim_vectors.json
"""
import base64
import hashlib
import hmac
import json

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SIGNED = ("zt-timestamp", "zt-nonce", "zt-secret-ver")


def canonical(method, headers, body):
    lines = ["body-md5=" + hashlib.md5(body).hexdigest()]
    if method:
        lines.append("method=" + method)
    lines += [n + "=" + v for n, v in headers if n in SIGNED and v]
    return "".join(l + "\n" for l in sorted(lines, key=lambda s: s.encode()))


def sign_case(name, key, method, headers, body):
    text = canonical(method, headers, body)
    sig = hmac.new(key, text.encode(), hashlib.sha256).hexdigest()
    return {"name": name, "key_hex": key.hex(), "method": method,
            "headers": [list(h) for h in headers], "body_hex": body.hex(),
            "canonical": text, "signature": sig}


def pack(key, plain):
    k = (key + b"\0" * 32)[:32]
    pad = 32 - len(plain) % 32
    enc = Cipher(algorithms.AES(k), modes.CBC(k[:16])).encryptor()
    ct = enc.update(plain + bytes([pad]) * pad) + enc.finalize()
    return base64.b64encode(ct).decode()


def pack_case(name, key, plain):
    return {"name": name, "key_hex": key.hex(), "plain_hex": plain.hex(),
            "transport": pack(key, plain)}


KEY32 = bytes(range(32))
BODY = pack(KEY32, b'{"corpid":"ww1","agentid":1,"ability_id":"","job_info":"","data":"{}"}').encode()
TYPICAL = [("zt-status", "0"), ("zt-secret-ver", "7"), ("zt-timestamp", "1700000000"),
           ("zt-nonce", "3141592653"), ("zt-program-id", "prog1")]

vectors = {
    "sign": [
        sign_case("typical_request", b"signkey123", "POST", TYPICAL, BODY),
        sign_case("unsigned_headers_only", b"signkey123", "POST",
                  [("zt-status", "0"), ("zt-program-id", "p"), ("zt-req-id", "abc")], BODY),
        sign_case("mixed_case_names_not_signed", b"k", "POST",
                  [("Zt-Nonce", "1"), ("ZT-NONCE", "2"), ("zt-nonce", "3")], b"x"),
        sign_case("duplicate_nonce_sorted", b"k", "POST",
                  [("zt-nonce", "b"), ("zt-nonce", "a")], b"x"),
        sign_case("empty_value_and_empty_method", b"k", "",
                  [("zt-nonce", ""), ("zt-timestamp", "5")], b"x"),
        sign_case("empty_body", b"signkey123", "POST", TYPICAL, b""),
        sign_case("nul_in_body_and_key", b"k\0ey", "post", TYPICAL, b"a\0b\0c"),
    ],
    "pack": [
        pack_case("empty_plain", KEY32, b""),
        pack_case("plain_31", KEY32, b"a" * 31),
        pack_case("plain_32", KEY32, b"b" * 32),
        pack_case("key_16_zero_filled", bytes(range(16)), b"hello"),
        pack_case("key_40_cut", bytes(range(40)), b"hello"),
    ],
}
print(json.dumps(vectors, indent=1))
