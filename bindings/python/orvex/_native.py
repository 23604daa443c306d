"""The library's exports, declared exactly as the C headers have them, and nothing else.

`load()` finds the library: the path in ORVEX_LIBRARY when it is set, else the platform's own
names (ORVEX64.DLL on Windows; liborvex64.so.0, then liborvex64.so elsewhere).
"""
import ctypes
import os
import sys
from ctypes import (POINTER, Structure, c_char, c_char_p, c_int16, c_int32, c_uint8, c_uint16,
                    c_uint32, c_void_p)
from typing import Optional

# Buffer sizes of keyapi.h, terminating zero included.
USER_SIZE = 32
IND_MAID_SIZE = 32
ZONE_SIZE = 64
MAID_SIZE = 64
HOST_SIZE = 256
MESSAGE_SIZE = 256
PASSWORD_SIZE = 256
REMOTE_RECORD_SIZE = 598
IDENTITY_SIZE = 12
PROGRAM_RECORD_SIZE = 36
ALL_SESSIONS = 0xFFFFFFFF
MAX_SESSIONS = 1024
# ORVEX_PASSWORD_SENTINEL: a password pointer of all ones.
PASSWORD_SENTINEL = c_char_p(ctypes.c_void_p(-1).value)


class OrvexPollRecord(Structure):
    """keyapi.h `OrvexPollRecord`: 72 bytes, natural alignment."""
    _fields_ = [
        ("size", c_uint32),
        ("state", c_uint32),
        ("status", c_int16),
        ("derr", c_uint16),
        ("time", c_uint32),
        ("gmto", c_uint32),
        ("free", c_uint32),
        ("vers", c_uint32),
        ("name_length", c_uint8),
        ("name", c_char * 31),
        ("keys", c_uint16),
        ("spare", c_uint16),
        ("maxu", c_uint16),
        ("curu", c_uint16),
        ("full", c_uint32),
    ]


class TimeFields(Structure):
    """format.h `TimeFields`: seven unsigned 16-bit values, 14 bytes."""
    _fields_ = [
        ("year", c_uint16),
        ("month", c_uint16),
        ("day", c_uint16),
        ("hour", c_uint16),
        ("minute", c_uint16),
        ("second", c_uint16),
        ("day_of_week", c_uint16),
    ]


# Name: (result, argument types), in the order of the headers.
_PU16 = POINTER(c_uint16)
_PU32 = POINTER(c_uint32)
_PI32 = POINTER(c_int32)
SIGNATURES = {
    # orvex.h, the gates
    "Orvex_LibVersion": (c_int32, []),
    "Orvex_Version": (c_int32, [_PU32, _PU32]),
    "Orvex_Probe": (c_int32, []),
    "Orvex_Post": (c_int32, [c_char_p]),
    # keyapi.h
    "KeyVersion": (c_int16, [_PU16, _PU16]),
    "KeyGetTransport": (c_int16, [_PU32, _PU32]),
    "KeySetTransport": (c_int16, [c_uint32, c_char_p]),
    "KeyGetOptions": (c_int16, [c_int32, _PU32, _PU32]),
    "KeySetOptions": (c_int16, [c_int32, c_uint32, c_uint32]),
    "KeyGetMessage": (c_int16, [c_uint32, c_char_p, c_char_p]),
    "KeyGetMessageEx": (c_int16, [c_uint32, c_char_p, c_int32, c_char_p, c_int32]),
    "KeyLog": (c_int16, [c_char_p]),
    "KeyMessage": (c_int16, [c_char_p]),
    "KeySendRequest": (c_int16, [c_uint32, c_void_p, c_int32, c_void_p, _PI32]),
    "KeyGetSession": (c_int16, [c_uint32, c_char_p, c_char_p, _PU32]),
    "KeyGetSessionEx": (c_int16, [c_uint32, c_char_p, c_char_p, c_char_p, c_char_p, _PU32]),
    "KeyGetSessionStatus": (c_int16, [c_uint32, _PU32, _PU32, _PU32]),
    "KeyGetSessionState": (c_int16, [c_uint32, _PU32]),
    "KeyGetSessionTrust": (c_int16, [c_uint32, _PU32]),
    "KeyGetIndSession": (c_int16, [c_uint32, _PU32, c_char_p, c_char_p, _PU32]),
    "KeyGetIndSessionEx": (c_int16,
                           [c_uint32, _PU32, c_char_p, c_char_p, c_char_p, c_char_p, _PU32]),
    "KeyGetRemoteInfo": (c_int16, [c_uint32, c_uint32, c_uint32, c_void_p]),
    "KeyGetIndRemoteInfo": (c_int16, [c_uint32, c_uint32, c_uint32, c_void_p]),
    "KeySupported": (c_int16, [c_uint32, c_uint32, c_char_p, _PU32]),
    "KeyLogon": (c_int16, [c_int32, c_char_p, c_char_p]),
    "KeyAuthenticate": (c_int16, [c_int32]),
    "KeyLockIdent": (c_int16, [c_int32, _PI32]),
    "KeyPromptIdent": (c_int16, [c_int32, c_char_p, c_char_p]),
    "KeyTimeInfo": (c_int16, [_PI32, _PI32, _PI32]),
    "KeyTimeSync": (c_int16, [_PI32, _PI32]),
    "KeyTimeSyncEx": (c_int16, [_PI32, _PI32, c_int32]),
    "KeyPoll": (c_int16, [POINTER(OrvexPollRecord)]),
    "KeyAuditInfo": (c_int16, [_PI32, c_char_p, c_int32]),
    "KeyAuditControl": (c_int16, [c_int32, c_int32]),
    "KeyAuditList": (c_int16, [c_int32, c_char_p, c_void_p, c_int32, c_void_p, _PI32]),
    "KeyAuditOffline": (c_int16, [c_char_p, c_uint32, c_int32, _PU32, c_char_p]),
    "KeyGetPrefData": (c_int16, [c_uint32, c_uint32, _PI32, c_int32, c_void_p, _PI32]),
    "KeyGetHostInfo": (c_int16, [c_uint32, c_char_p, c_int32, _PI32]),
    "KeyDisplayServerPage": (c_int16, [c_uint32, c_uint32]),
    "KeyLaunch": (c_int32, [c_void_p, c_void_p, c_char_p, c_char_p, c_char_p, c_char_p]),
    "KeyQuit": (c_int32, [c_void_p]),
    # format.h, dates
    "time_to_fields": (None, [c_uint32, POINTER(TimeFields)]),
    "fields_to_time": (c_uint32, [POINTER(TimeFields)]),
    "format_time": (c_int32, [c_char_p, c_uint32, c_char_p, c_int32, POINTER(TimeFields), c_char]),
}


def _candidates():
    path = os.environ.get("ORVEX_LIBRARY")
    if path:
        return [path]
    if sys.platform == "win32":
        return ["ORVEX64.DLL"]
    return ["liborvex64.so.0", "liborvex64.so"]


_library: Optional[ctypes.CDLL] = None


def load() -> ctypes.CDLL:
    """The library with every export declared; loaded once per process."""
    global _library
    if _library is not None:
        return _library
    errors = []
    for name in _candidates():
        try:
            library = ctypes.CDLL(name)
            break
        except OSError as error:
            errors.append(f"{name}: {error}")
    else:
        raise OSError("the ORVEX64 library could not be loaded (set ORVEX_LIBRARY to its path): " +
                      "; ".join(errors))
    for name, (result, arguments) in SIGNATURES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    _library = library
    return library
