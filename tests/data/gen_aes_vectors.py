#!/usr/bin/env python3
# Writes aes_vectors.txt: AES-256-CBC ciphertexts in the library's framing,
# made with Python's `cryptography` package. The framing is applied here,
# independently of the library: the key is cut or zero-filled to 32 bytes,
# the IV is the first 16 bytes of that key block, and the plain text gets
# p = 32 - len % 32 bytes of value p before encryption without any further
# padding. Same as: openssl enc -aes-256-cbc -nopad -K <key32> -iv <key16>
# Run from this folder: python3 gen_aes_vectors.py > aes_vectors.txt
# Line format: <name> <key hex> <plain hex, "-" if empty> <ciphertext hex>
import random

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def frame_encrypt(key: bytes, plain: bytes) -> bytes:
    block = (key[:32] + bytes(32))[:32]
    iv = block[:16]
    p = 32 - len(plain) % 32
    padded = plain + bytes([p]) * p
    enc = Cipher(algorithms.AES(block), modes.CBC(iv)).encryptor()
    return enc.update(padded) + enc.finalize()


rng = random.Random(256)
print("# AES-256-CBC, 32-byte padding, IV = key[:16], by python cryptography")
for key_len in (16, 32, 40):
    key = bytes(rng.getrandbits(8) for _ in range(key_len))
    for n in (0, 1, 31, 32, 33, 63, 64, 100, 1000):
        plain = bytes(rng.getrandbits(8) for _ in range(n))
        cipher = frame_encrypt(key, plain)
        print(f"key{key_len}_len{n} {key.hex()} {plain.hex() or '-'} {cipher.hex()}")
