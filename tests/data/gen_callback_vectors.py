#!/usr/bin/env python3
# Writes callback_vectors.json: callback requests as the platform's callback
# sender makes them, for one fixed secret line, built here independently of
# the library with hmac, hashlib, base64 and the `cryptography` package.
#
# The platform side, as implemented below:
#   - transport text: AES-256-CBC with the 32-byte key, IV = its first 16
#     bytes, p = 32 - len % 32 padding bytes of value p, then standard Base64;
#   - signature: HMAC-SHA256 (sign key as raw bytes) over the sorted lines
#     "body-md5=<md5 hex of body>", "method=POST" and "<name>=<value>" for the
#     headers named exactly zt-timestamp, zt-nonce, zt-secret-ver (empty
#     values give no line), each line ended by "\n"; lower-case hex.
#
# Run from this folder:
#   /usr/bin/python3 gen_callback_vectors.py > callback_vectors.json
#
# Output: {"secret_line", "accepted": [...], "rejected": [...]}. Every case has
# "name", "method", "headers" (name -> value) and "body". Accepted cases carry
# "fields" (what the callback object must expose: members the JSON lacks or
# holds with another type read as "", 0 or false) and "req_id" (the expected
# request id, or "" when the library must generate one). Rejected cases carry
# "status", the code the callback object must end with.
#
# Web servers hand header names over in their own spelling, so the receiver
# finds them in any letter case and checks the signature over the values
# found, as the platform signed them under their lower-case names; a signed
# name that comes twice, in any mix of cases, is refused.
import base64
import hashlib
import hmac
import json
import random
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

rng = random.Random(3101)

VERSION = 7
SIGN_KEY = "cb-sign-key-9f2e61d0a4b3"
AES_KEY = bytes(rng.getrandbits(8) for _ in range(32))
AES_KEY_TEXT = base64.b64encode(AES_KEY).decode()[:43]  # without its "="
PROGRAM_ID = "prog-cb-0042"
SECRET_LINE = f"{VERSION},{SIGN_KEY},{AES_KEY_TEXT},{PROGRAM_ID}"

SIGNED = ("zt-timestamp", "zt-nonce", "zt-secret-ver")


def encrypt(key: bytes, plain: bytes) -> bytes:
    block = (key[:32] + bytes(32))[:32]
    p = 32 - len(plain) % 32
    enc = Cipher(algorithms.AES(block), modes.CBC(block[:16])).encryptor()
    return enc.update(plain + bytes([p]) * p) + enc.finalize()


def decrypt_raw(key: bytes, cipher: bytes) -> bytes:
    block = (key[:32] + bytes(32))[:32]
    dec = Cipher(algorithms.AES(block), modes.CBC(block[:16])).decryptor()
    return dec.update(cipher) + dec.finalize()


def pack(plain: bytes, key: bytes = AES_KEY) -> str:
    return base64.b64encode(encrypt(key, plain)).decode()


def sign(headers: dict, body: str, method: str = "POST") -> str:
    pairs = ["body-md5=" + hashlib.md5(body.encode()).hexdigest()]
    if method:
        pairs.append("method=" + method)
    for name, value in headers.items():
        if name in SIGNED and value:
            pairs.append(f"{name}={value}")
    canonical = "".join(p + "\n" for p in sorted(pairs, key=lambda s: s.encode()))
    return hmac.new(SIGN_KEY.encode(), canonical.encode(), hashlib.sha256).hexdigest()


def base_headers(req_id="cbreq0000000001", nonce="3735928559"):
    h = {
        "Content-Type": "text/plain",
        "zt-timestamp": "1718000000",
        "zt-nonce": nonce,
        "zt-secret-ver": str(VERSION),
        "zt-program-id": PROGRAM_ID,
    }
    if req_id is not None:
        h["zt-req-id"] = req_id
    return h


def request(plain: bytes, headers=None, body=None, sign_method="POST",
            drop=(), rename=None, signature=None):
    """A signed callback request. |drop| removes headers after signing,
    |rename| maps header names after signing, |signature| replaces the
    computed one."""
    headers = dict(base_headers() if headers is None else headers)
    body = pack(plain) if body is None else body
    headers["zt-signature"] = sign(headers, body, sign_method)
    if signature is not None:
        headers["zt-signature"] = signature
    for name in drop:
        headers.pop(name, None)
    for old, new in (rename or {}).items():
        headers[new] = headers.pop(old)
    return headers, body


EMPTY_FIELDS = {"corpid": "", "agentid": 0, "data": "", "call_type": 0,
                "is_async": False, "job_info": "", "ability_id": "",
                "notify_id": ""}


def fields(**kw):
    f = dict(EMPTY_FIELDS)
    f.update(kw)
    return f


FULL = {"corpid": "wwcorp-01", "agentid": 1000002, "data": "{\"q\":\"hello\"}",
        "call_type": 3, "is_async": True, "job_info": "job-77",
        "ability_id": "ab-5", "notify_id": "0123456789abcdef0123456789abcdef"}

accepted = []


def header_any_case(headers, name):
    for key, value in headers.items():
        if key.lower() == name:
            return value
    return ""


def accept(name, plain, expect, method="POST", req_id="cbreq0000000001",
           headers=None, rename=None):
    if isinstance(plain, str):
        plain = plain.encode()
    hdrs, body = request(plain, headers=headers, rename=rename)
    accepted.append({"name": name, "method": method, "headers": hdrs,
                     "body": body, "fields": expect,
                     "req_id": header_any_case(hdrs, "zt-req-id") if req_id else ""})


accept("all_fields", json.dumps(FULL), fields(**FULL))
accept("all_fields_lower_case_method", json.dumps(FULL), fields(**FULL),
       method="post")
accept("all_fields_other_method", json.dumps(FULL), fields(**FULL), method="PUT")
accept("empty_object", "{}", fields())
accept("some_fields_missing",
       json.dumps({"corpid": "c1", "data": "d1", "notify_id": "n1"}),
       fields(corpid="c1", data="d1", notify_id="n1"))
accept("unknown_members_ignored",
       json.dumps({"x": [1, 2, {"y": None}], "corpid": "c2", "z": 1.5}),
       fields(corpid="c2"))
accept("agentid_minus_one", '{"agentid":-1,"call_type":-1}', fields())
accept("agentid_2_pow_32", '{"agentid":4294967296,"call_type":4294967296}',
       fields())
accept("agentid_max", '{"agentid":4294967295,"call_type":4294967295}',
       fields(agentid=4294967295, call_type=4294967295))
accept("agentid_fraction", '{"agentid":1.0,"call_type":2e0}', fields())
accept("agentid_string", '{"agentid":"42","call_type":"3"}', fields())
accept("agentid_42", '{"agentid":42,"call_type":0}', fields(agentid=42))
accept("is_async_true", '{"is_async":true}', fields(is_async=True))
accept("is_async_false", '{"is_async":false}', fields())
accept("is_async_one", '{"is_async":1}', fields())
accept("wrong_types_skipped",
       '{"corpid":5,"data":{"a":1},"job_info":null,"ability_id":["x"],'
       '"notify_id":true}', fields())
accept("two_corpid_members", '{"corpid":"first","corpid":"second"}',
       fields(corpid="first"))
accept("escaped_nul_ends_string", '{"corpid":"ab\\u0000cd","data":"x\\u0000"}',
       fields(corpid="ab", data="x"))
accept("unicode_raw_and_escaped",
       json.dumps({"data": "h\u00e9llo \u2713 \U0001F600", "job_info": "\u4efb\u52a1"},
                  ensure_ascii=False),
       fields(data="h\u00e9llo \u2713 \U0001F600", job_info="\u4efb\u52a1"))
accept("unicode_escaped",
       json.dumps({"data": "h\u00e9llo \U0001F600"}, ensure_ascii=True),
       fields(data="h\u00e9llo \U0001F600"))
accept("object_then_nul_then_bytes",
       b'{"corpid":"c3"}\x00 trailing garbage ]]} \xff\xfe',
       fields(corpid="c3"))
accept("surrounding_whitespace", ' \t\r\n{"corpid":"c4"}\n\t ', fields(corpid="c4"))
accept("plain_multiple_of_32", '{"corpid":"abcdefghijklmnopq"}  ',
       fields(corpid="abcdefghijklmnopq"))
accept("data_holds_large_text", json.dumps({"data": "x" * 5000}),
       fields(data="x" * 5000))
accept("no_req_id_header", '{"corpid":"c5"}', fields(corpid="c5"), req_id=None,
       headers=base_headers(req_id=None))
accept("empty_req_id_header", '{"corpid":"c6"}', fields(corpid="c6"),
       req_id=None, headers=base_headers(req_id=""))
accept("no_nonce_header", '{"corpid":"c7"}', fields(corpid="c7"),
       headers={k: v for k, v in base_headers().items() if k != "zt-nonce"})
# Names in another letter case, as web servers hand them over.
accept("capitalised_version_name", '{"corpid":"c8"}', fields(corpid="c8"),
       rename={"zt-secret-ver": "Zt-Secret-Ver"})
accept("all_names_capitalised", json.dumps(FULL), fields(**FULL),
       rename={"zt-secret-ver": "Zt-Secret-Ver", "zt-nonce": "Zt-Nonce",
               "zt-timestamp": "Zt-Timestamp", "zt-signature": "Zt-Signature",
               "zt-req-id": "Zt-Req-Id", "zt-program-id": "Zt-Program-Id"})
accept("all_names_upper_case", '{"corpid":"c9"}', fields(corpid="c9"),
       rename={"zt-secret-ver": "ZT-SECRET-VER", "zt-nonce": "ZT-NONCE",
               "zt-timestamp": "ZT-TIMESTAMP", "zt-signature": "ZT-SIGNATURE",
               "zt-req-id": "ZT-REQ-ID"})
assert len(accepted) == len({c["name"] for c in accepted})
assert len(accepted[0]["req_id"]) > 0

rejected = []


def reject(name, status, method="POST", **kw):
    plain = kw.pop("plain", json.dumps(FULL).encode())
    hdrs, body = request(plain, **kw)
    rejected.append({"name": name, "method": method, "headers": hdrs,
                     "body": body, "status": status})


def bad_padding_body():
    """Ciphertext under another key whose last byte, decrypted with the right
    key, is outside 1..32: the unpack must fail."""
    for i in range(1000):
        other = hashlib.sha256(b"other key %d" % i).digest()
        cipher = encrypt(other, json.dumps(FULL).encode())
        if not 1 <= decrypt_raw(AES_KEY, cipher)[-1] <= 32:
            return base64.b64encode(cipher).decode()
    raise RuntimeError("no candidate")


ver_headers = base_headers()
# -10008: the version header must be there, exactly "%u".
reject("missing_version", -10008, headers={k: v for k, v in ver_headers.items()
                                           if k != "zt-secret-ver"})
reject("no_protocol_header", -10008, headers={"Content-Type": "text/plain"},
       drop=("zt-signature",))
reject("leading_zero_version", -10008,
       headers=dict(ver_headers, **{"zt-secret-ver": "07"}))
reject("other_version", -10008, headers=dict(ver_headers, **{"zt-secret-ver": "8"}))
reject("version_with_space", -10008,
       headers=dict(ver_headers, **{"zt-secret-ver": " 7"}))
reject("empty_version", -10008, headers=dict(ver_headers, **{"zt-secret-ver": ""}))
# -10005: a signed name twice, in any mix of cases, whatever the values.
reject("capitalised_repeats_refused", -10005,
       headers=dict(base_headers(), **{"Zt-Nonce": "1", "ZT-SECRET-VER": "99",
                                       "Zt-Signature": "00"}))
reject("recased_fresh_timestamp_beside_signed", -10005,
       headers=dict(base_headers(), **{"Zt-Timestamp": "1900000000"}))
# -10005: the signature is compared exactly, over "POST", over every signed part.
good_headers, good_body = request(json.dumps(FULL).encode())
good_sig = good_headers["zt-signature"]
reject("upper_case_hex_signature", -10005, signature=good_sig.upper())
flipped = ("0" if good_sig[10] != "0" else "1")
reject("wrong_signature", -10005,
       signature=good_sig[:10] + flipped + good_sig[11:])
reject("truncated_signature", -10005, signature=good_sig[:63])
reject("missing_signature", -10005, drop=("zt-signature",))
reject("signed_over_lower_case_method", -10005, method="post", sign_method="post")
reject("signed_without_method", -10005, sign_method="")
reject("body_changed_after_signing", -10005,
       body=pack(json.dumps(FULL).encode()), signature=sign(
           base_headers(), pack(json.dumps(dict(FULL, corpid="evil")).encode())))
nonce_changed = base_headers()
reject("nonce_changed_after_signing", -10005, headers=nonce_changed,
       signature=sign(dict(nonce_changed, **{"zt-nonce": "1"}), good_body),
       body=good_body)
# -10004: the (correctly signed) body must unpack.
reject("empty_body", -10004, body="")
reject("shorter_than_a_block", -10004,
       body=base64.b64encode(encrypt(AES_KEY, b"{}")[:16]).decode())
reject("48_bytes", -10004,
       body=base64.b64encode(encrypt(AES_KEY, b"{}" * 20)[:48]).decode())
reject("three_chars", -10004, body="e30")
reject("bad_padding_under_other_key", -10004, body=bad_padding_body())
# Zero bytes of plain text pack to one whole block of padding, which the
# framing cannot tell apart from a broken one.
reject("zero_byte_plain_text", -10004, plain=b"")
# -10009: the plain text must be one JSON object.
reject("array_json", -10009, plain=b'[{"corpid":"c"}]')
reject("object_then_text", -10009, plain=b'{"corpid":"c"} x')
reject("two_objects", -10009, plain=b'{"corpid":"c"}{}')
reject("nul_only_text", -10009, plain=b"\x00")
reject("blank_text", -10009, plain=b" \t\r\n ")
reject("string_json", -10009, plain=b'"corpid"')
reject("truncated_object", -10009, plain=b'{"corpid":"c"')
reject("trailing_comma", -10009, plain=b'{"corpid":"c",}')
reject("comment", -10009, plain=b'{"corpid":"c"} // note')
reject("nul_inside_object", -10009, plain=b'{"corpid":"c"\x00}')
assert len(rejected) == len({c["name"] for c in rejected})

json.dump({"secret_line": SECRET_LINE, "accepted": accepted,
           "rejected": rejected}, sys.stdout, indent=1, ensure_ascii=True)
sys.stdout.write("\n")
