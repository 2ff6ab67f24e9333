#!/usr/bin/python3
"""Turns a PEM public key of ECDSA P-256 into the resource the updater carries as "RES_KEY" 101:
a BCRYPT_ECCPUBLIC_BLOB (magic "ECS1", key length 32, X, Y).

    package_key.py KEY.pem OUT.bin

Refuses (exit code 1) anything but a SubjectPublicKeyInfo of id-ecPublicKey on prime256v1 with an
uncompressed point, as `openssl ec -pubout` writes it.
"""

import base64
import struct
import sys

# SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (66 bytes: 0 unused bits, 04) }
SPKI_PREFIX = bytes.fromhex(
    "3059301306072a8648ce3d020106082a8648ce3d030107034200")
UNCOMPRESSED = 0x04
COORDINATE_BYTES = 32
ECDSA_PUBLIC_P256_MAGIC = 0x31534345


def blob_of(pem_text):
    lines = [line.strip() for line in pem_text.splitlines()]
    try:
        start = lines.index("-----BEGIN PUBLIC KEY-----")
        end = lines.index("-----END PUBLIC KEY-----", start)
    except ValueError:
        raise ValueError("no PEM public key (BEGIN PUBLIC KEY) in the file")
    der = base64.b64decode("".join(lines[start + 1:end]), validate=True)
    if (len(der) != len(SPKI_PREFIX) + 1 + 2 * COORDINATE_BYTES or not der.startswith(SPKI_PREFIX)
            or der[len(SPKI_PREFIX)] != UNCOMPRESSED):
        raise ValueError("not an ECDSA P-256 public key with an uncompressed point")
    point = der[len(SPKI_PREFIX) + 1:]
    return struct.pack("<II", ECDSA_PUBLIC_P256_MAGIC, COORDINATE_BYTES) + point


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="ascii") as f:
            blob = blob_of(f.read())
    except (OSError, ValueError, UnicodeDecodeError) as e:
        print("package_key.py: %s: %s" % (argv[1], e), file=sys.stderr)
        return 1
    with open(argv[2], "wb") as f:
        f.write(blob)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
