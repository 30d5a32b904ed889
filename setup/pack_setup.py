#!/usr/bin/env python3
"""Makes the setup file: the linked image with the real sizes written into its
size block, followed by the three payload files.

    pack_setup.py IMAGE DLL32 DLL64 XML OUTPUT
    pack_setup.py --check SETUP IMAGE DLL32 DLL64 XML

--check reads the sizes back from a packed setup file and shows that the
offsets they give match the image and the payload files byte for byte.
"""
import struct
import sys

MARKER = b"ZORV_PAYLOAD_MAP"
SIZES = struct.Struct("<4Q")


def size_block(image, name):
    at = image.find(MARKER)
    if at < 0 or image.find(MARKER, at + 1) >= 0:
        sys.exit(f"{name}: expected the size block exactly once")
    return at + len(MARKER)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pack(image_path, payload_paths, output):
    image = bytearray(read(image_path))
    payload = [read(p) for p in payload_paths]
    at = size_block(image, image_path)
    if any(image[at:at + SIZES.size]):
        sys.exit(f"{image_path}: size block already filled")
    # The block's contents do not change the image's length.
    SIZES.pack_into(image, at, len(image), *(len(p) for p in payload))
    with open(output, "wb") as f:
        f.write(image)
        for p in payload:
            f.write(p)
    print(f"{output}: image {len(image)}, payload " +
          ", ".join(str(len(p)) for p in payload) +
          f", total {len(image) + sum(len(p) for p in payload)} bytes")


def check(setup_path, image_path, payload_paths):
    setup = read(setup_path)
    image = read(image_path)
    at = size_block(setup, setup_path)
    sizes = SIZES.unpack_from(setup, at)
    failures = []
    if sizes[0] != len(image):
        failures.append(f"image size {sizes[0]} != linked image {len(image)}")
    if setup[:at] != image[:at] or setup[at + SIZES.size:sizes[0]] != image[at + SIZES.size:]:
        failures.append("the image part differs from the linked image")
    offset = sizes[0]
    for size, path in zip(sizes[1:], payload_paths):
        expected = read(path)
        if size != len(expected):
            failures.append(f"{path}: size {size} != {len(expected)}")
        if setup[offset:offset + size] != expected:
            failures.append(f"{path}: bytes at offset {offset} differ")
        print(f"{path}: offset {offset} size {size}")
        offset += size
    if offset != len(setup):
        failures.append(f"payload ends at {offset}, the file at {len(setup)}")
    print(f"{setup_path}: {len(setup)} bytes")
    for f in failures:
        print("MISMATCH:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) == 6 and args[0] == "--check":
        sys.exit(check(args[1], args[2], args[3:6]))
    if len(args) == 5:
        pack(args[0], args[1:4], args[4])
        sys.exit(0)
    sys.exit(__doc__)
