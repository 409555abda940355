#!/usr/bin/env python3
# Writes message_cipher_vectors.txt: transport texts (Base64 of the framed
# AES-256-CBC ciphertext) made with Python's `cryptography` package and the
# standard base64 module, independently of the library.
#
# Framing: the key is cut or zero-filled to 32 bytes, the IV is the first 16
# bytes of that key block, the plain text gets p = 32 - len % 32 bytes of
# value p, and AES-256-CBC runs without further padding. The transport text is
# standard Base64 with "=" padding and no line breaks.
#
# Run from this folder: python3 gen_cipher_vectors.py > message_cipher_vectors.txt
# Line format: <name> <key hex> <plain hex, "-" if empty> <transport text>
import base64
import random

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def pack(key: bytes, plain: bytes) -> str:
    block = (key[:32] + bytes(32))[:32]
    p = 32 - len(plain) % 32
    enc = Cipher(algorithms.AES(block), modes.CBC(block[:16])).encryptor()
    cipher = enc.update(plain + bytes([p]) * p) + enc.finalize()
    return base64.b64encode(cipher).decode()


rng = random.Random(3303)
print("# _PackMsg transport texts, by python cryptography + base64")
for key_len in (16, 32, 40):
    key = bytes(rng.getrandbits(8) for _ in range(key_len))
    for n in (0, 31, 32, 33, 1000):
        plain = bytes(rng.getrandbits(8) for _ in range(n))
        print(f"key{key_len}_len{n} {key.hex()} {plain.hex() or '-'} {pack(key, plain)}")
