"""ORVEX64 for Python: the agent Meterlink's client library through ctypes.

    import orvex
    print(orvex.get_version())            # Version(agent=..., servers=...)
    for session in orvex.sessions():
        print(session.number, session.user)

A failing call raises `orvex.OrvexError` (`status`, `name`, `advice`). The library is found
through ORVEX_LIBRARY (a path), else liborvex64.so.0 / liborvex64.so or ORVEX64.DLL.
"""
from ._checked import OrvexError
from ._status import STATUSES
from .api import (ALL_SESSIONS, NO_PASSWORD, AuditInfo, CalendarFields, Credentials, Message,
                  Options, PollResult, Poller, PrefData, ProgramRun, Server, Session,
                  SessionDetails, SessionStatus, TimeInfo, TimeSync, Transport, Version,
                  VersionWords, agent_running, audit_control, audit_info, audit_list,
                  audit_offline, authenticate, display_server_page, fields_to_time, format_time,
                  get_host_info, get_message, get_options, get_pref_data, get_session,
                  get_transport, get_version, lib_version, lock_ident, log, logon, message,
                  poll, post, probe, prompt_ident, remote_info, remote_info_by_index,
                  report_launch, report_quit, send_request, session_at, session_state,
                  session_status, session_trust, sessions, set_options, set_transport,
                  supported, time_info, time_sync, time_to_fields, version_words)

__version__ = "0.1.0"

__all__ = [
    "ALL_SESSIONS", "NO_PASSWORD", "OrvexError", "STATUSES", "AuditInfo", "CalendarFields",
    "Credentials", "Message", "Options", "PollResult", "Poller", "PrefData", "ProgramRun",
    "Server", "Session", "SessionDetails", "SessionStatus", "TimeInfo", "TimeSync", "Transport",
    "Version", "VersionWords", "agent_running", "audit_control", "audit_info", "audit_list",
    "audit_offline", "authenticate", "display_server_page", "fields_to_time", "format_time",
    "get_host_info", "get_message", "get_options", "get_pref_data", "get_session",
    "get_transport", "get_version", "lib_version", "lock_ident", "log", "logon", "message",
    "poll", "post", "probe", "prompt_ident", "remote_info", "remote_info_by_index",
    "report_launch", "report_quit", "send_request", "session_at", "session_state",
    "session_status", "session_trust", "sessions", "set_options", "set_transport",
    "supported", "time_info", "time_sync", "time_to_fields", "version_words",
]
