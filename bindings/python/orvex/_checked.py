"""Calls the exports, turns a failing status into OrvexError and owns every buffer.

Each function here makes one call of the export of the same family, with buffers of the sizes the
header gives, and returns plain values: numbers, and texts as the bytes before their terminating
zero. Texts are decoded one layer up.
"""
import ctypes
import sys
from ctypes import byref, c_int32, c_uint16, c_uint32, create_string_buffer
from typing import List, Optional, Sequence, Tuple, Union

from . import _native
from ._status import AGENT_STATUS, STATUSES

# The most a reply can carry: the agent's payload area.
REPLY_ROOM = 262144


class OrvexError(Exception):
    """A call that did not succeed: `status` is its number, `name` the status table's name
    ("AGENT_STATUS" for the agent's own result), `meaning` and `advice` the table's texts."""

    def __init__(self, status: int, function: str = "") -> None:
        name, meaning, advice = STATUSES.get(status, AGENT_STATUS)
        self.status = status
        self.name = name
        self.meaning = meaning
        self.advice = advice
        self.function = function
        where = f"{function}: " if function else ""
        super().__init__(f"{where}{name} ({status}): {meaning}; {advice}")


def check(status: int, function: str) -> None:
    if status != 0:
        raise OrvexError(status, function)


def lib() -> ctypes.CDLL:
    return _native.load()


def selector(code: str) -> int:
    """A four-character code as the 32-bit value whose bytes in memory are its characters."""
    data = code.encode("ascii") if isinstance(code, str) else bytes(code)
    if len(data) != 4:
        raise ValueError(f"a selector is four characters, not {code!r}")
    return int.from_bytes(data, sys.byteorder)


def text_argument(value: Optional[str], what: str) -> Optional[bytes]:
    """A zero-terminated text argument: UTF-8 bytes without a zero byte, or None."""
    if value is None:
        return None
    data = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    if b"\0" in data:
        raise ValueError(f"{what} must not hold a zero character")
    return data


def counted_text(value: str, what: str) -> bytes:
    """A length-prefixed text: byte 0 the length (at most 255), then the bytes."""
    data = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    if len(data) > 255:
        raise ValueError(f"{what} holds {len(data)} bytes; at most 255 fit")
    return bytes([len(data)]) + data


def uint32(value: int) -> int:
    return value & 0xFFFFFFFF


def int32(value: int) -> int:
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


# ---- gates ---------------------------------------------------------------------------------

def lib_version() -> int:
    return int(lib().Orvex_LibVersion())


def probe() -> None:
    check(lib().Orvex_Probe(), "Orvex_Probe")


def version_words() -> Tuple[int, int]:
    first, second = c_uint32(), c_uint32()
    check(lib().Orvex_Version(byref(first), byref(second)), "Orvex_Version")
    return first.value, second.value


def post(text: bytes) -> None:
    check(lib().Orvex_Post(text), "Orvex_Post")


# ---- version, transport, options -----------------------------------------------------------

def key_version() -> Tuple[int, int]:
    version, servers = c_uint16(), c_uint16()
    check(lib().KeyVersion(byref(version), byref(servers)), "KeyVersion")
    return version.value, servers.value


def get_transport() -> Tuple[int, int]:
    transport, flags = c_uint32(), c_uint32()
    check(lib().KeyGetTransport(byref(transport), byref(flags)), "KeyGetTransport")
    return transport.value, flags.value


def set_transport(transport: int, host: Optional[bytes]) -> None:
    check(lib().KeySetTransport(uint32(transport), host), "KeySetTransport")


def get_options() -> Tuple[int, int]:
    flags, mask = c_uint32(), c_uint32()
    check(lib().KeyGetOptions(0, byref(flags), byref(mask)), "KeyGetOptions")
    return flags.value, mask.value


def set_options(flags: int, mask: int) -> None:
    check(lib().KeySetOptions(0, uint32(flags), uint32(mask)), "KeySetOptions")


# ---- messages, log, server requests --------------------------------------------------------

def get_message(number: int) -> Tuple[bytes, bytes]:
    msgs = create_string_buffer(_native.MESSAGE_SIZE)
    msgc = create_string_buffer(_native.MESSAGE_SIZE)
    check(lib().KeyGetMessage(uint32(number), msgs, msgc), "KeyGetMessage")
    return msgs.value, msgc.value


def log(counted: bytes) -> None:
    check(lib().KeyLog(counted), "KeyLog")


def message(counted: bytes) -> None:
    check(lib().KeyMessage(counted), "KeyMessage")


def send_request(session: int, request: Optional[bytes], capacity: int) -> bytes:
    response = create_string_buffer(max(capacity, 1))
    length = c_int32(capacity)
    check(lib().KeySendRequest(uint32(session), request, len(request or b""), response,
                               byref(length)), "KeySendRequest")
    return response.raw[:max(0, min(length.value, capacity))]


# ---- sessions and servers ------------------------------------------------------------------

def get_session_ex(session: int) -> Tuple[bytes, bytes, bytes, bytes, int]:
    user = create_string_buffer(_native.USER_SIZE)
    host = create_string_buffer(_native.HOST_SIZE)
    zone = create_string_buffer(_native.ZONE_SIZE)
    maid = create_string_buffer(_native.MAID_SIZE)
    srvr = c_uint32()
    check(lib().KeyGetSessionEx(uint32(session), user, host, zone, maid, byref(srvr)),
          "KeyGetSessionEx")
    return user.value, host.value, zone.value, maid.value, srvr.value


def get_ind_session_ex(index: int) -> Tuple[int, bytes, bytes, bytes, bytes, int]:
    """One session by index; raises OrvexError with the agent's status past the last one."""
    session = c_uint32()
    user = create_string_buffer(_native.USER_SIZE)
    host = create_string_buffer(_native.HOST_SIZE)
    zone = create_string_buffer(_native.ZONE_SIZE)
    maid = create_string_buffer(_native.IND_MAID_SIZE)
    srvr = c_uint32()
    check(lib().KeyGetIndSessionEx(uint32(index), byref(session), user, host, zone, maid,
                                   byref(srvr)), "KeyGetIndSessionEx")
    return session.value, user.value, host.value, zone.value, maid.value, srvr.value


def get_session_status(session: int) -> Tuple[int, int, int]:
    flags, addr, link = c_uint32(), c_uint32(), c_uint32()
    check(lib().KeyGetSessionStatus(uint32(session), byref(flags), byref(addr), byref(link)),
          "KeyGetSessionStatus")
    return flags.value, addr.value, link.value


def get_session_state(session: int) -> int:
    state = c_uint32()
    check(lib().KeyGetSessionState(uint32(session), byref(state)), "KeyGetSessionState")
    return state.value


def get_session_trust(session: int) -> int:
    trust = c_uint32()
    check(lib().KeyGetSessionTrust(uint32(session), byref(trust)), "KeyGetSessionTrust")
    return trust.value


def get_remote_info(session: int, id: int, selector: int, by_index: bool) -> bytes:
    record = create_string_buffer(_native.REMOTE_RECORD_SIZE)
    function = lib().KeyGetIndRemoteInfo if by_index else lib().KeyGetRemoteInfo
    check(function(uint32(session), uint32(id), uint32(selector), record),
          "KeyGetIndRemoteInfo" if by_index else "KeyGetRemoteInfo")
    return record.raw


def supported(session: int, id: int) -> Tuple[bytes, int]:
    name = create_string_buffer(_native.HOST_SIZE)
    number = c_uint32()
    check(lib().KeySupported(uint32(session), uint32(id), name, byref(number)), "KeySupported")
    return name.value, number.value


# ---- identity and logon --------------------------------------------------------------------

def logon(session: int, user: Optional[bytes],
          password: Union[None, bytes, ctypes.c_char_p]) -> None:
    check(lib().KeyLogon(int32(session), user, password), "KeyLogon")


def authenticate(session: int) -> None:
    check(lib().KeyAuthenticate(int32(session)), "KeyAuthenticate")


def lock_ident(session: int, lock: int) -> int:
    value = c_int32(int32(lock))
    check(lib().KeyLockIdent(int32(session), byref(value)), "KeyLockIdent")
    return value.value


def prompt_ident(session: int, user: bytes, password: bytes) -> Tuple[bytes, bytes]:
    if len(user) >= _native.USER_SIZE or len(password) >= _native.PASSWORD_SIZE:
        raise ValueError("the offered user name holds at most 31 bytes, the password 255")
    user_buffer = create_string_buffer(user, _native.USER_SIZE)
    password_buffer = create_string_buffer(password, _native.PASSWORD_SIZE)
    check(lib().KeyPromptIdent(int32(session), user_buffer, password_buffer), "KeyPromptIdent")
    return user_buffer.value, password_buffer.value


# ---- time ----------------------------------------------------------------------------------

def time_info() -> Tuple[int, int, int]:
    difference, offset, last = c_int32(), c_int32(), c_int32()
    check(lib().KeyTimeInfo(byref(difference), byref(offset), byref(last)), "KeyTimeInfo")
    return difference.value, offset.value, last.value


def time_sync(mode: Optional[int]) -> Tuple[int, int]:
    difference, offset = c_int32(), c_int32()
    if mode is None:
        check(lib().KeyTimeSync(byref(difference), byref(offset)), "KeyTimeSync")
    else:
        check(lib().KeyTimeSyncEx(byref(difference), byref(offset), int32(mode)),
              "KeyTimeSyncEx")
    return difference.value, offset.value


# ---- server poll ---------------------------------------------------------------------------

def poll(record: _native.OrvexPollRecord) -> None:
    """Polls into a record kept by the caller; a failed poll raises with its status."""
    check(lib().KeyPoll(byref(record)), "KeyPoll")
    check(record.status, "KeyPoll")


# ---- audit ---------------------------------------------------------------------------------

def audit_info(cookie: Optional[int]) -> Tuple[Optional[int], bytes]:
    text = create_string_buffer(REPLY_ROOM)
    value = c_int32(int32(cookie or 0))
    check(lib().KeyAuditInfo(byref(value) if cookie is not None else None, text, len(text)),
          "KeyAuditInfo")
    return (value.value if cookie is not None else None), text.value


def audit_control(action: int, threshold: int) -> None:
    check(lib().KeyAuditControl(int32(action), int32(threshold)), "KeyAuditControl")


def audit_list(selector: int, key: Optional[bytes], request: Optional[bytes],
               capacity: int) -> bytes:
    response = create_string_buffer(max(capacity, 1))
    length = c_int32(capacity)
    check(lib().KeyAuditList(int32(selector), key, request, len(request or b""), response,
                             byref(length)), "KeyAuditList")
    return response.raw[:max(0, min(length.value, capacity))]


def audit_offline(name: Optional[bytes], flags: int, tags: Sequence[int],
                  path: Optional[bytes]) -> None:
    array = (c_uint32 * len(tags))(*[uint32(t) for t in tags]) if tags else None
    check(lib().KeyAuditOffline(name, uint32(flags), len(tags), array, path), "KeyAuditOffline")


# ---- preferences, host information, server page --------------------------------------------

def get_pref_data(session: int, selector: int, capacity: int) -> Tuple[int, bytes]:
    mark = c_int32()
    data = create_string_buffer(max(capacity, 1))
    length = c_int32()
    check(lib().KeyGetPrefData(uint32(session), uint32(selector), byref(mark), capacity, data,
                               byref(length)), "KeyGetPrefData")
    return mark.value, data.raw[:max(0, min(length.value, capacity))]


def get_host_info(selector: int, size: int) -> bytes:
    text = create_string_buffer(size)
    length = c_int32()
    check(lib().KeyGetHostInfo(uint32(selector), text, size, byref(length)), "KeyGetHostInfo")
    return text.raw[:max(0, min(length.value, size - 1))]


def display_server_page(session: int, selector: int) -> None:
    check(lib().KeyDisplayServerPage(uint32(session), uint32(selector)), "KeyDisplayServerPage")


# ---- launch and quit reports ---------------------------------------------------------------

def launch(identity: bytes, record: bytes, name: Optional[bytes], version: Optional[bytes],
           publisher: Optional[bytes], path: Optional[bytes]) -> None:
    if len(identity) != _native.IDENTITY_SIZE or len(record) != _native.PROGRAM_RECORD_SIZE:
        raise ValueError("the program identity is 12 bytes and the program record 36")
    check(lib().KeyLaunch(identity, record, name, version, publisher, path), "KeyLaunch")


def quit(identity: bytes) -> None:
    if len(identity) != _native.IDENTITY_SIZE:
        raise ValueError("the program identity is 12 bytes")
    check(lib().KeyQuit(identity), "KeyQuit")


# ---- dates ---------------------------------------------------------------------------------

def time_to_fields(value: int) -> List[int]:
    fields = _native.TimeFields()
    lib().time_to_fields(uint32(value), byref(fields))
    return [getattr(fields, name) for name, _ in _native.TimeFields._fields_]


def fields_to_time(values: Sequence[int]) -> int:
    return int(lib().fields_to_time(byref(_native.TimeFields(*values))))


def format_time(format: bytes, values: Sequence[int], introducer: bytes) -> bytes:
    fields = _native.TimeFields(*values)
    needed = lib().format_time(None, 0, format, len(format), byref(fields), introducer)
    out = create_string_buffer(needed + 1)
    written = lib().format_time(out, len(out), format, len(format), byref(fields), introducer)
    return out.raw[:written]
