"""Developer ID signatures for the bundle checks, which no tool here can
make: a real Mach-O file linked and signed ad hoc by ld64.lld, its signature
replaced by one laid out as codesign lays out a Developer ID one (xnu's
cs_blobs.h): a CodeDirectory of version 0x20400 with the linker's page
hashes, a Team ID and the flags asked for, an empty requirement set,
entitlements when asked, and a CMS signature made by OpenSSL's cms command
with a throwaway certificate named like Apple's, its signer carrying a
timestamp token attribute when asked (spliced in here: OpenSSL cannot add
unsigned attributes). OpenSSL reads every CMS blob back in the tests."""

import hashlib
import plistlib
import struct
import subprocess

CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSMAGIC_REQUIREMENTS = 0xFADE0C01
CSMAGIC_EMBEDDED_ENTITLEMENTS = 0xFADE7171
CSMAGIC_EMBEDDED_DER_ENTITLEMENTS = 0xFADE7172
CSMAGIC_BLOBWRAPPER = 0xFADE0B01
CS_ADHOC = 0x2
CS_RUNTIME = 0x10000
LC_CODE_SIGNATURE = 0x1D
LC_SEGMENT_64 = 0x19
CODE_DIRECTORY_VERSION = 0x20400
CODE_DIRECTORY_HEADER = 88  # bytes, up to execSegFlags
PAGE = 0x1000
TEAM = "VQTEAM1234"
# id-aa-timeStampToken (RFC 3161) and id-signedData, as DER object identifiers.
TIMESTAMP_TOKEN_OID = bytes.fromhex("060b2a864886f70d010910020e")
SIGNED_DATA_OID = bytes.fromhex("06092a864886f70d010702")


# DER, just enough to take OpenSSL's output apart and put it back together.

def der(tag, content):
    length = len(content)
    if length < 0x80:
        head = bytes([length])
    else:
        size = (length.bit_length() + 7) // 8
        head = bytes([0x80 | size]) + length.to_bytes(size, "big")
    return bytes([tag]) + head + content


def indefinite(tag, content):
    """The BER form codesign writes: an indefinite length and an
    end-of-contents marker."""
    return bytes([tag, 0x80]) + content + b"\0\0"


def parse(data):
    """[(tag, content)] of the DER elements in data (definite lengths)."""
    found, position = [], 0
    while position < len(data):
        tag, first = data[position], data[position + 1]
        position += 2
        if first & 0x80:
            size = first & 0x7F
            length = int.from_bytes(data[position:position + size], "big")
            position += size
        else:
            length = first
        found.append((tag, data[position:position + length]))
        position += length
    return found


def with_timestamp(cms, ber=False):
    """OpenSSL's CMS (DER) with a timestamp token attribute among its
    signer's unsigned attributes; in codesign's BER form when ber."""
    [(_, content_info)] = parse(cms)
    (oid_tag, oid), (_, explicit) = parse(content_info)
    [(_, signed_data)] = parse(explicit)
    parts = parse(signed_data)
    signer_sets = [index for index, (tag, _) in enumerate(parts) if tag == 0x31]
    [(_, signer)] = parse(parts[signer_sets[-1]][1])
    token = der(0x30, SIGNED_DATA_OID + der(0xA0, der(0x30, b"")))
    attribute = der(0x30, TIMESTAMP_TOKEN_OID + der(0x31, token))
    signer = der(0x30, signer + der(0xA1, attribute))
    parts[signer_sets[-1]] = (0x31, signer)
    body = b"".join(der(tag, content) for tag, content in parts)
    wrap = indefinite if ber else der
    return wrap(0x30, der(oid_tag, oid) + wrap(0xA0, wrap(0x30, body)))


class Signer:
    """A throwaway certificate named like a Developer ID Application one,
    and OpenSSL's cms command to sign with it."""

    def __init__(self, folder):
        self.folder = folder
        self.key = folder / "developer-id.key"
        self.certificate = folder / "developer-id.pem"
        subject = f"/CN=Developer ID Application: Vellquarn Test ({TEAM})/OU={TEAM}"
        run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-subj", subject, "-days", "2",
             "-keyout", self.key, "-out", self.certificate])
        self.count = 0

    def cms(self, content):
        """A detached CMS SignedData (DER) over content."""
        self.count += 1
        source = self.folder / f"content-{self.count}"
        output = self.folder / f"cms-{self.count}.der"
        source.write_bytes(content)
        run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-in", source,
             "-signer", self.certificate, "-inkey", self.key, "-outform", "DER", "-out", output])
        return output.read_bytes()


def run(command):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, f"{command}:\n{result.stderr}"
    return result.stdout


def print_cms(cms):
    """OpenSSL's reading of a CMS blob (BER or DER), as text."""
    return subprocess.run(["openssl", "cms", "-cmsout", "-print", "-inform", "DER"],
                          input=cms, capture_output=True, timeout=60).stdout.decode("latin-1")


def blob(magic, content):
    return struct.pack(">II", magic, 8 + len(content)) + content


def superblob(entries):
    """An embedded signature of (slot, blob) entries."""
    header = 12 + 8 * len(entries)
    index, body = b"", b""
    for slot, data in entries:
        index += struct.pack(">II", slot, header + len(body))
        body += data
    return struct.pack(">III", CSMAGIC_EMBEDDED_SIGNATURE, header + len(body), len(entries)) \
        + index + body


def _commands(data):
    count = struct.unpack_from("<I", data, 16)[0]
    position = 32
    for _ in range(count):
        command, size = struct.unpack_from("<II", data, position)
        yield command, position
        position += size


def signature_of(data):
    """(offset of LC_CODE_SIGNATURE's command, the signature's offset, size)."""
    for command, position in _commands(data):
        if command == LC_CODE_SIGNATURE:
            return (position,) + struct.unpack_from("<II", data, position + 8)
    raise AssertionError("the linker left no LC_CODE_SIGNATURE")


def linker_code_directory(data):
    """The fields of the linker's CodeDirectory that a new one keeps."""
    _, offset, _ = signature_of(data)
    count = struct.unpack_from(">I", data, offset + 8)[0]
    for index in range(count):
        slot, blob_offset = struct.unpack_from(">II", data, offset + 12 + 8 * index)
        if slot == 0:
            cd = offset + blob_offset
            (_, _, version, _, hash_offset, ident_offset, special, code, limit) = \
                struct.unpack_from(">9I", data, cd)
            hash_size, hash_type, _, page_size = struct.unpack_from(">4B", data, cd + 36)
            end = data.index(b"\0", cd + ident_offset)
            return dict(identifier=data[cd + ident_offset:end], code_limit=limit,
                        hash_size=hash_size, hash_type=hash_type, page_size=page_size,
                        hashes=data[cd + hash_offset:cd + hash_offset + code * hash_size],
                        exec_segment=struct.unpack_from(">QQQ", data, cd + 64)
                        if version >= CODE_DIRECTORY_VERSION else (0, 0, 0))
    raise AssertionError("the linker's signature has no CodeDirectory")


def code_directory(linker_cd, flags, team, special):
    """A CodeDirectory with the linker's page hashes; special: {slot: blob}
    whose hashes go in the special slots."""
    identifier = linker_cd["identifier"] + b"\0"
    team_bytes = team.encode() + b"\0" if team else b""
    size = linker_cd["hash_size"]
    slots = max(special, default=0)
    special_hashes = b"".join(
        hashlib.sha256(special[slot]).digest()[:size] if slot in special else b"\0" * size
        for slot in range(slots, 0, -1))
    ident_offset = CODE_DIRECTORY_HEADER
    team_offset = ident_offset + len(identifier) if team else 0
    hash_offset = ident_offset + len(identifier) + len(team_bytes) + len(special_hashes)
    hashes = linker_cd["hashes"]
    length = hash_offset + len(hashes)
    header = struct.pack(">9I4B4I4Q", CSMAGIC_CODEDIRECTORY, length, CODE_DIRECTORY_VERSION,
                         flags, hash_offset, ident_offset, slots, len(hashes) // size,
                         linker_cd["code_limit"], size, linker_cd["hash_type"], 0,
                         linker_cd["page_size"], 0, 0, team_offset, 0, 0,
                         *linker_cd["exec_segment"])
    assert len(header) == CODE_DIRECTORY_HEADER
    return header + identifier + team_bytes + special_hashes + hashes


def replace_signature(data, signature):
    """The thin Mach-O data with its signature replaced (the file and
    __LINKEDIT grown to hold it)."""
    command, offset, _ = signature_of(data)
    signature += b"\0" * (-len(signature) % 16)
    result = bytearray(data[:offset] + signature)
    struct.pack_into("<I", result, command + 12, len(signature))
    for kind, position in _commands(result):
        if kind == LC_SEGMENT_64 and result[position + 8:position + 24].rstrip(b"\0") == \
                b"__LINKEDIT":
            file_offset = struct.unpack_from("<Q", result, position + 40)[0]
            file_size = len(result) - file_offset
            struct.pack_into("<Q", result, position + 32, -(-file_size // PAGE) * PAGE)
            struct.pack_into("<Q", result, position + 48, file_size)
    return bytes(result)


def sign(data, signer, team=TEAM, runtime=True, timestamp=True, ad_hoc=False,
         entitlements=None, der_entitlements=None):
    """The thin Mach-O data (signed by the linker) signed again as codesign
    signs: with a Developer ID (team, CMS) unless ad_hoc. entitlements: a
    dict for the XML blob; der_entitlements: the DER blob's content."""
    linker_cd = linker_code_directory(data)
    special = {2: blob(CSMAGIC_REQUIREMENTS, struct.pack(">I", 0))}
    if entitlements is not None:
        special[5] = blob(CSMAGIC_EMBEDDED_ENTITLEMENTS, plistlib.dumps(entitlements))
    if der_entitlements is not None:
        special[7] = blob(CSMAGIC_EMBEDDED_DER_ENTITLEMENTS, der_entitlements)
    flags = (CS_RUNTIME if runtime else 0) | (CS_ADHOC if ad_hoc else 0)
    cd = code_directory(linker_cd, flags, None if ad_hoc else team, special)
    if ad_hoc:
        cms = b""
    else:
        cms = signer.cms(cd)
        if timestamp:
            cms = with_timestamp(cms, ber=True)
    entries = [(0, cd)] + sorted(special.items()) + [(0x10000, blob(CSMAGIC_BLOBWRAPPER, cms))]
    return replace_signature(data, superblob(entries))


def der_entitlements(key, value):
    """Apple's DER entitlements: [APPLICATION 16] { INTEGER 1, [16] { a
    SEQUENCE of key and BOOLEAN } }."""
    pair = der(0x30, der(0x0C, key.encode()) + der(0x01, b"\xff" if value else b"\0"))
    return der(0x70, der(0x02, b"\x01") + der(0xB0, pair))
