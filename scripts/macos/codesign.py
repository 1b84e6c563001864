"""Reads an embedded code signature, the bytes a Mach-O slice's
LC_CODE_SIGNATURE points at: what the bundle checks need of it. Standard
library only, so that it runs on a Mac as well as on Linux.

The layout is xnu's osfmk/kern/cs_blobs.h (every field big-endian): a
SuperBlob of indexed blobs, among them the CodeDirectory (flags, Team ID),
the entitlements (an XML plist, and since macOS 12 the same in DER) and the
CMS signature, whose signer's unsigned attributes carry the secure
timestamp (RFC 3161's id-aa-timeStampToken). codesign writes that CMS in
BER, with indefinite lengths, so the reader takes both forms."""

import plistlib
import struct
from dataclasses import dataclass

CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSMAGIC_EMBEDDED_ENTITLEMENTS = 0xFADE7171
CSMAGIC_EMBEDDED_DER_ENTITLEMENTS = 0xFADE7172
CSMAGIC_BLOBWRAPPER = 0xFADE0B01

CSSLOT_CODEDIRECTORY = 0
CSSLOT_ENTITLEMENTS = 5
CSSLOT_DER_ENTITLEMENTS = 7
CSSLOT_SIGNATURESLOT = 0x10000

CS_ADHOC = 0x2
CS_RUNTIME = 0x10000
CS_SUPPORTSTEAMID = 0x20200  # the first CodeDirectory version with teamOffset

TIMESTAMP_TOKEN = "1.2.840.113549.1.9.16.2.14"  # id-aa-timeStampToken
GET_TASK_ALLOW = "com.apple.security.get-task-allow"

# DER/BER tags
BOOLEAN, OCTET_STRING, OID, UTF8_STRING = 0x01, 0x04, 0x06, 0x0C
SEQUENCE, SET = 0x30, 0x31
CONTEXT_0, CONTEXT_1 = 0xA0, 0xA1


class BadSignature(Exception):
    pass


@dataclass
class Signature:
    flags: int
    identifier: str
    team: str  # None when the CodeDirectory names none (ad hoc, or before 0x20200)
    get_task_allow: bool
    has_cms: bool  # a CMS signature with a signer; ad hoc signatures have none
    timestamped: bool

    @property
    def ad_hoc(self):
        return bool(self.flags & CS_ADHOC)

    @property
    def hardened_runtime(self):
        return bool(self.flags & CS_RUNTIME)


def _c_string(data, start):
    end = data.find(b"\0", start)
    if start >= len(data) or end < 0:
        raise BadSignature("a CodeDirectory string runs past its blob")
    return data[start:end].decode("utf-8", "replace")


def _blobs(data):
    """{slot: blob bytes} of the SuperBlob."""
    if len(data) < 12:
        raise BadSignature("shorter than a SuperBlob header")
    magic, length, count = struct.unpack_from(">III", data)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        raise BadSignature(f"not an embedded signature (magic {magic:#x})")
    if length > len(data) or 12 + 8 * count > length:
        raise BadSignature("its SuperBlob runs past the signature")
    blobs = {}
    for index in range(count):
        slot, offset = struct.unpack_from(">II", data, 12 + 8 * index)
        if offset + 8 > length:
            raise BadSignature(f"blob {slot:#x} lies past the SuperBlob")
        blob_length = struct.unpack_from(">I", data, offset + 4)[0]
        if blob_length < 8 or offset + blob_length > length:
            raise BadSignature(f"blob {slot:#x} runs past the SuperBlob")
        blobs[slot] = data[offset:offset + blob_length]
    return blobs


def _code_directory(blob):
    """(flags, identifier, Team ID or None)."""
    if len(blob) < 44 or struct.unpack_from(">I", blob)[0] != CSMAGIC_CODEDIRECTORY:
        raise BadSignature("no CodeDirectory")
    version, flags, _hash_offset, ident_offset = struct.unpack_from(">IIII", blob, 8)
    team = None
    if version >= CS_SUPPORTSTEAMID and len(blob) >= 52:
        team_offset = struct.unpack_from(">I", blob, 48)[0]
        if team_offset:
            team = _c_string(blob, team_offset)
    return flags, _c_string(blob, ident_offset), team


# BER, as much of it as the CMS and DER entitlement blobs use.

def _element(data, position, end):
    """(tag, content start, content end, next position) of the element at
    position; content end is None for an indefinite length, whose content
    runs to its end-of-contents marker."""
    if position + 2 > end:
        raise BadSignature("a BER element is cut short")
    tag = data[position]
    if tag & 0x1F == 0x1F:
        raise BadSignature("a BER tag in the long form")
    first = data[position + 1]
    position += 2
    if first == 0x80:
        if not tag & 0x20:
            raise BadSignature("an indefinite length on a primitive BER element")
        return tag, position, None, None
    if first & 0x80:
        count = first & 0x7F
        if count > 4 or position + count > end:
            raise BadSignature("a BER length is out of range")
        length = int.from_bytes(data[position:position + count], "big")
        position += count
    else:
        length = first
    if position + length > end:
        raise BadSignature("a BER element runs past its parent")
    return tag, position, position + length, position + length


def children(data, start=0, end=None):
    """[(tag, content bytes)] of the elements from start to end (or to an
    end-of-contents marker)."""
    end = len(data) if end is None else end
    found = []
    position = start
    while position < end:
        if data[position:position + 2] == b"\0\0":
            return found, position + 2
        tag, content_start, content_end, after = _element(data, position, end)
        if content_end is None:  # indefinite: the children say where it ends
            _, after = children(data, content_start, end)
            content_end = after - 2
        found.append((tag, data[content_start:content_end]))
        position = after
    return found, position


def elements(data):
    return children(data)[0]


def object_identifier(content):
    """Dotted text of an OID's content bytes."""
    numbers, value = [], 0
    for byte in content:
        value = value << 7 | byte & 0x7F
        if not byte & 0x80:
            numbers.append(value)
            value = 0
    if not numbers:
        raise BadSignature("an empty object identifier")
    first = min(numbers[0] // 40, 2)
    return ".".join(str(part) for part in [first, numbers[0] - 40 * first] + numbers[1:])


def _timestamped(cms):
    """Whether a signer of the CMS SignedData carries a secure timestamp."""
    content_info = elements(cms)
    if len(content_info) != 1 or content_info[0][0] != SEQUENCE:
        raise BadSignature("the CMS signature is not a ContentInfo")
    parts = elements(content_info[0][1])
    if len(parts) != 2 or parts[1][0] != CONTEXT_0:
        raise BadSignature("the CMS ContentInfo holds no content")
    signed_data = elements(parts[1][1])
    if len(signed_data) != 1 or signed_data[0][0] != SEQUENCE:
        raise BadSignature("the CMS content is not SignedData")
    signer_sets = [content for tag, content in elements(signed_data[0][1]) if tag == SET][1:]
    if not signer_sets:
        raise BadSignature("the CMS SignedData has no signers")
    for tag, signer in elements(signer_sets[-1]):
        for field_tag, field in elements(signer) if tag == SEQUENCE else []:
            if field_tag != CONTEXT_1:  # unsignedAttrs
                continue
            for attribute_tag, attribute in elements(field):
                parts = elements(attribute) if attribute_tag == SEQUENCE else []
                if parts and parts[0][0] == OID and \
                        object_identifier(parts[0][1]) == TIMESTAMP_TOKEN:
                    return True
    return False


def _der_entitlement_true(der, key):
    """Whether the DER entitlements set key to true: somewhere in them a
    SEQUENCE of the key as UTF8String and a BOOLEAN."""
    pending = [der]
    while pending:
        for tag, content in elements(pending.pop()):
            if tag == SEQUENCE:
                parts = elements(content)
                if len(parts) == 2 and parts[0] == (UTF8_STRING, key.encode()) \
                        and parts[1][0] == BOOLEAN:
                    return parts[1][1] != b"\0"
            if tag & 0x20:
                pending.append(content)
    return False


def read_signature(data):
    """The Signature of an embedded code signature's bytes; BadSignature
    when they are damaged or hold no CodeDirectory."""
    blobs = _blobs(data)
    if CSSLOT_CODEDIRECTORY not in blobs:
        raise BadSignature("no CodeDirectory")
    flags, identifier, team = _code_directory(blobs[CSSLOT_CODEDIRECTORY])

    get_task_allow = False
    xml = blobs.get(CSSLOT_ENTITLEMENTS)
    if xml is not None:
        if struct.unpack_from(">I", xml)[0] != CSMAGIC_EMBEDDED_ENTITLEMENTS:
            raise BadSignature("the entitlements blob has the wrong magic")
        try:
            entitlements = plistlib.loads(xml[8:])
        except Exception as error:  # damaged XML raises many kinds
            raise BadSignature(f"unreadable entitlements: {error}") from None
        get_task_allow = isinstance(entitlements, dict) and \
            entitlements.get(GET_TASK_ALLOW) is True
    der = blobs.get(CSSLOT_DER_ENTITLEMENTS)
    if der is not None:
        if struct.unpack_from(">I", der)[0] != CSMAGIC_EMBEDDED_DER_ENTITLEMENTS:
            raise BadSignature("the DER entitlements blob has the wrong magic")
        get_task_allow = get_task_allow or _der_entitlement_true(der[8:], GET_TASK_ALLOW)

    has_cms = timestamped = False
    wrapper = blobs.get(CSSLOT_SIGNATURESLOT)
    if wrapper is not None:
        if struct.unpack_from(">I", wrapper)[0] != CSMAGIC_BLOBWRAPPER:
            raise BadSignature("the CMS blob has the wrong magic")
        if len(wrapper) > 8:  # an ad hoc signature leaves it empty
            has_cms = True
            timestamped = _timestamped(wrapper[8:])
    return Signature(flags=flags, identifier=identifier, team=team,
                     get_task_allow=get_task_allow, has_cms=has_cms, timestamped=timestamped)
