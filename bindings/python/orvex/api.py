"""The agent API in Python's own terms: named tuples and small classes, an iterator over the
sessions, a generator that watches the server poll and a context manager around a program's run.

Every function is one or more blocking round trips to the agent. A failure raises `OrvexError`;
texts from the agent are `str` (UTF-8, invalid bytes replaced), blocks are `bytes`.
"""
import time as _time
from dataclasses import dataclass
from typing import Iterator, NamedTuple, Optional, Sequence, Union

from . import _checked, _native
from ._checked import OrvexError
from ._status import AGENT_UNREACHABLE, STATUSES

ALL_SESSIONS = _native.ALL_SESSIONS
"""The session argument of logon(), authenticate() and supported() that means every session."""

NO_PASSWORD = object()
"""The password argument of logon() that logs on without a password."""

Text = Union[str, bytes]


def _text(data: bytes) -> str:
    return data.decode("utf-8", "replace")


# ---- gates ---------------------------------------------------------------------------------

def lib_version() -> int:
    """The library's interface version (2), without contacting the agent."""
    return _checked.lib_version()


def probe() -> None:
    """Announces this process to the agent; raises OrvexError (AGENT_UNREACHABLE) without one."""
    _checked.probe()


def agent_running() -> bool:
    """Whether an agent answers a probe."""
    try:
        _checked.probe()
    except OrvexError as error:
        if error.status == AGENT_UNREACHABLE:
            return False
        raise
    return True


class VersionWords(NamedTuple):
    """The agent's two version words (Orvex_Version), as the agent sends them."""
    first: int
    second: int


def version_words() -> VersionWords:
    """The agent's two version words."""
    return VersionWords(*_checked.version_words())


def post(text: Text) -> None:
    """Sends a text to the agent unchanged (its bytes and a terminating zero)."""
    data = _checked.text_argument(text, "the text")
    if data is None:
        raise TypeError("post() needs a text")
    _checked.post(data)


# ---- version, transport, options -----------------------------------------------------------

class Version(NamedTuple):
    """The agent's version and its servers' version (low 16 bits of each)."""
    agent: int
    servers: int


def get_version() -> Version:
    """The agent's version and its servers' version."""
    return Version(*_checked.key_version())


class Transport(NamedTuple):
    """The agent's transport setting and its flags."""
    transport: int
    flags: int


def get_transport() -> Transport:
    """The agent's transport setting and its flags."""
    return Transport(*_checked.get_transport())


def set_transport(transport: int, host: Optional[Text] = None) -> None:
    """Sets the agent's transport, with a host name when one is given."""
    _checked.set_transport(transport, _checked.text_argument(host, "the host name"))


class Options(NamedTuple):
    """The agent's option flags and mask."""
    flags: int
    mask: int


def get_options() -> Options:
    """The agent's option flags and mask."""
    return Options(*_checked.get_options())


def set_options(flags: int, mask: int) -> None:
    """Sets option flags; only the mask bits 0x028001F8 reach the agent."""
    _checked.set_options(flags, mask)


# ---- sessions and servers ------------------------------------------------------------------

class SessionStatus(NamedTuple):
    """A session's flags, address and link."""
    flags: int
    addr: int
    link: int


@dataclass(frozen=True)
class SessionDetails:
    """A session asked for by its number: `maid` is the machine identifier as text, a binary one
    written in hexadecimal."""
    number: int
    server: int
    user: str
    host: str
    zone: str
    maid: str


@dataclass(frozen=True)
class Session:
    """A session of the agent's list: its place (`index`, from 1), its number and details.
    `maid` is the machine identifier as the agent sent it (at most 31 bytes)."""
    index: int
    number: int
    server: int
    user: str
    host: str
    zone: str
    maid: bytes

    def details(self) -> SessionDetails:
        """The session asked for again by its number."""
        return get_session(self.number)

    def status(self) -> SessionStatus:
        """The session's flags, address and link."""
        return session_status(self.number)

    def state(self) -> int:
        """The session's state."""
        return session_state(self.number)

    def trust(self) -> int:
        """The session's trust."""
        return session_trust(self.number)


def _ends_walk(error: OrvexError) -> bool:
    # The agent ends its list with a status of its own; the library's statuses are failures.
    return error.status not in STATUSES


def sessions() -> Iterator[Session]:
    """The agent's sessions in list order. The walk ends where the agent answers an index with a
    status of its own (or after 1024 sessions); any status of the library's table raises."""
    for index in range(1, _native.MAX_SESSIONS + 1):
        try:
            number, user, host, zone, maid, server = _checked.get_ind_session_ex(index)
        except OrvexError as error:
            if _ends_walk(error):
                return
            raise
        yield Session(index, number, server, _text(user), _text(host), _text(zone), maid)


def session_at(index: int) -> Session:
    """The session at a place of the agent's list (from 1)."""
    number, user, host, zone, maid, server = _checked.get_ind_session_ex(index)
    return Session(index, number, server, _text(user), _text(host), _text(zone), maid)


def get_session(number: int) -> SessionDetails:
    """One session by its number (-1 asks for session 0)."""
    user, host, zone, maid, server = _checked.get_session_ex(number)
    return SessionDetails(_checked.uint32(number), server, _text(user), _text(host), _text(zone),
                          _text(maid))


def session_status(number: int) -> SessionStatus:
    """A session's flags, address and link."""
    return SessionStatus(*_checked.get_session_status(number))


def session_state(number: int) -> int:
    """A session's state."""
    return _checked.get_session_state(number)


def session_trust(number: int) -> int:
    """A session's trust."""
    return _checked.get_session_trust(number)


def remote_info(session: int, id: int, selector: int) -> bytes:
    """The server's remote information record (598 bytes, its leading word in host order)."""
    return _checked.get_remote_info(session, id, selector, by_index=False)


def remote_info_by_index(session: int, index: int, selector: int) -> bytes:
    """remote_info() by index (its low 16 bits are sent) instead of id."""
    return _checked.get_remote_info(session, index, selector, by_index=True)


class Server(NamedTuple):
    """The server that supports an id: its name and number."""
    name: str
    number: int


def supported(id: int, session: int = ALL_SESSIONS) -> Server:
    """The server that supports `id`: of one session, or by default the first of every session
    that answers (NO_SERVER_ANSWER when none does)."""
    name, number = _checked.supported(session, id)
    return Server(_text(name), number)


# ---- identity and logon --------------------------------------------------------------------

def logon(user: Optional[Text], password: object = None, session: int = ALL_SESSIONS) -> None:
    """Logs a user on to a session, by default to every session. A password of None is not
    sent; NO_PASSWORD logs on without one."""
    if password is NO_PASSWORD:
        secret = _native.PASSWORD_SENTINEL
    else:
        secret = _checked.text_argument(password, "the password")  # type: ignore[arg-type]
    _checked.logon(session, _checked.text_argument(user, "the user name"), secret)


def authenticate(session: int = ALL_SESSIONS) -> None:
    """Has the agent authenticate the user to a session, by default to every session."""
    _checked.authenticate(session)


def lock_ident(session: int, lock: int = 0) -> int:
    """Sends an identity lock value for a session; returns the agent's lock value."""
    return _checked.lock_ident(session, lock)


class Credentials(NamedTuple):
    """A user name and password, as the agent's prompt answered them."""
    user: str
    password: str


def prompt_ident(session: int, user: Text = "", password: Text = "") -> Credentials:
    """Has the agent prompt for a user name and password, offering these as starting values."""
    offered_user = _checked.text_argument(user, "the user name") or b""
    offered_password = _checked.text_argument(password, "the password") or b""
    answer_user, answer_password = _checked.prompt_ident(session, offered_user, offered_password)
    return Credentials(_text(answer_user), _text(answer_password))


# ---- time ----------------------------------------------------------------------------------

class TimeInfo(NamedTuple):
    """The agent's time difference, offset and last synchronisation."""
    difference: int
    offset: int
    last: int


def time_info() -> TimeInfo:
    """The agent's time difference, offset and last synchronisation."""
    return TimeInfo(*_checked.time_info())


class TimeSync(NamedTuple):
    """The time difference and offset after a synchronisation."""
    difference: int
    offset: int


def time_sync(mode: Optional[int] = None) -> TimeSync:
    """Asks the agent to synchronise its time and reads the difference and offset; `mode` 0
    asks for the flag 0x18 (KeyTimeSyncEx), any other mode or None for the flag 8."""
    return TimeSync(*_checked.time_sync(mode))


# ---- messages, log and server requests -----------------------------------------------------

class Message(NamedTuple):
    """The two texts the agent holds for a message number."""
    msgs: str
    msgc: str


def get_message(number: int) -> Message:
    """The two texts the agent holds for a message number (at most 255 bytes each)."""
    msgs, msgc = _checked.get_message(number)
    return Message(_text(msgs), _text(msgc))


def log(text: Text) -> None:
    """Hands a line (at most 255 bytes) to the agent's log."""
    _checked.log(_checked.counted_text(text, "the log line"))


def message(text: Text) -> None:
    """Hands a text (at most 255 bytes) to the agent as a user message."""
    _checked.message(_checked.counted_text(text, "the message"))


def send_request(session: int, request: Optional[bytes], capacity: int = 600) -> bytes:
    """Passes a request block through the agent to the session's server and returns the
    server's response block, cut to `capacity` bytes."""
    return _checked.send_request(session, bytes(request) if request else None, capacity)


# ---- server poll ---------------------------------------------------------------------------

class PollResult(NamedTuple):
    """One poll of the server state. `state` is 1 (server up) or 2, plus 4 when "FULL"
    changed since the previous poll of the same Poller."""
    state: int
    derr: int
    time: int
    gmto: int
    free: int
    vers: int
    name: str
    keys: int
    maxu: int
    curu: int
    full: int

    @property
    def server_up(self) -> bool:
        return self.state & 3 == 1

    @property
    def full_changed(self) -> bool:
        return bool(self.state & 4)


class Poller:
    """Polls the agent's server state. It keeps the poll record from one poll to the next, so
    that each poll tells whether "FULL" changed since the previous one."""

    def __init__(self) -> None:
        self._record = _native.OrvexPollRecord()

    def poll(self) -> PollResult:
        """One poll; a failed poll raises OrvexError with its status."""
        record = self._record
        _checked.poll(record)
        name = bytes(record.name[:min(record.name_length, 31)])
        return PollResult(record.state, record.derr, record.time, record.gmto,
                          record.free, record.vers, _text(name), record.keys, record.maxu,
                          record.curu, record.full)

    def watch(self, interval: float = 1.0, count: Optional[int] = None,
              changes_only: bool = False) -> Iterator[PollResult]:
        """Polls every `interval` seconds and yields each result (only those whose "FULL"
        changed, with `changes_only`); `count` polls in all, or without end."""
        done = 0
        while count is None or done < count:
            if done:
                _time.sleep(interval)
            result = self.poll()
            done += 1
            if not changes_only or result.full_changed:
                yield result


def poll() -> PollResult:
    """One poll with a fresh record."""
    return Poller().poll()


# ---- audit ---------------------------------------------------------------------------------

class AuditInfo(NamedTuple):
    """The agent's audit cookie (None when none was sent) and audit text."""
    cookie: Optional[int]
    text: str


def audit_info(cookie: Optional[int] = None) -> AuditInfo:
    """Sends the audit cookie (none when None) and returns the agent's cookie and audit text."""
    value, text = _checked.audit_info(cookie)
    return AuditInfo(value, _text(text))


def audit_control(action: int, threshold: int) -> None:
    """Sends an audit action and threshold."""
    _checked.audit_control(action, threshold)


def audit_list(selector: int, key: Optional[bytes] = None, request: Optional[bytes] = None,
               capacity: int = _checked.REPLY_ROOM) -> bytes:
    """The agent's audit list for a selector. `key` (at most 254 bytes) is sent behind its size
    byte; `request` is sent when not empty; the response is cut to `capacity` bytes."""
    block = None
    if key is not None:
        if len(key) > 254:
            raise ValueError("an audit key holds at most 254 bytes")
        block = bytes([len(key) + 1]) + bytes(key)
    return _checked.audit_list(selector, block, bytes(request) if request else None, capacity)


def audit_offline(name: Optional[Text] = None, flags: int = 0, tags: Sequence[int] = (),
                  path: Optional[Text] = None) -> None:
    """Starts an offline audit job and waits (at least a second) until the agent reports
    nothing of it pending."""
    _checked.audit_offline(_checked.text_argument(name, "the job name"), flags, list(tags),
                           _checked.text_argument(path, "the path"))


# ---- preferences, host information, server page --------------------------------------------

class PrefData(NamedTuple):
    """Preference data: the mark and the data block."""
    mark: int
    data: bytes


def get_pref_data(selector: str, session: int = 0,
                  capacity: int = _checked.REPLY_ROOM) -> PrefData:
    """The preference data and mark for a four-character selector, cut to `capacity` bytes."""
    return PrefData(*_checked.get_pref_data(session, _checked.selector(selector), capacity))


def get_host_info(selector: str) -> str:
    """One item of host information, named by a four-character selector."""
    return _text(_checked.get_host_info(_checked.selector(selector), _checked.REPLY_ROOM))


def display_server_page(selector: str, session: int = 0) -> None:
    """Asks the agent to display a page of the session's server."""
    _checked.display_server_page(session, _checked.selector(selector))


# ---- launch and quit reports ---------------------------------------------------------------

def report_launch(identity: bytes, record: bytes, name: Optional[Text] = None,
                  version: Optional[Text] = None, publisher: Optional[Text] = None,
                  path: Optional[Text] = None) -> None:
    """Tells the agent that a program has started: `identity` (12 bytes) links it to its quit
    report, `record` (36 bytes) begins with the launch time stamp. Without an agent nothing is
    sent and nothing raised."""
    _checked.launch(bytes(identity), bytes(record), _checked.text_argument(name, "the name"),
                    _checked.text_argument(version, "the version"),
                    _checked.text_argument(publisher, "the publisher"),
                    _checked.text_argument(path, "the path"))


def report_quit(identity: bytes) -> None:
    """Tells the agent that the program with this identity has quit."""
    _checked.quit(bytes(identity))


class ProgramRun:
    """A context manager that reports a launch on entry and the quit on exit (also when the
    block raises)."""

    def __init__(self, identity: bytes, record: bytes, name: Optional[Text] = None,
                 version: Optional[Text] = None, publisher: Optional[Text] = None,
                 path: Optional[Text] = None) -> None:
        self.identity = bytes(identity)
        self._launch = (bytes(record), name, version, publisher, path)

    def __enter__(self) -> "ProgramRun":
        report_launch(self.identity, *self._launch)
        return self

    def __exit__(self, *exc: object) -> None:
        report_quit(self.identity)


# ---- dates ---------------------------------------------------------------------------------

class CalendarFields(NamedTuple):
    """Calendar fields of a time value; `day_of_week` 0 is Sunday."""
    year: int
    month: int
    day: int
    hour: int = 0
    minute: int = 0
    second: int = 0
    day_of_week: int = 0


def time_to_fields(value: int) -> CalendarFields:
    """The calendar fields of a time value (seconds since 1970-01-01 00:00:00)."""
    return CalendarFields(*_checked.time_to_fields(value))


def fields_to_time(fields: Sequence[int]) -> Optional[int]:
    """The time value of calendar fields, None where the library answers 0xFFFFFFFF (a date
    outside its range)."""
    value = _checked.fields_to_time(_fields(fields))
    return None if value == 0xFFFFFFFF else value


def format_time(format: Text, fields: Sequence[int], introducer: str = "%") -> str:
    """Prints calendar fields after a strftime-like format (docs/format.md)."""
    data = format.encode("utf-8") if isinstance(format, str) else bytes(format)
    mark = introducer.encode("ascii")
    if len(mark) != 1:
        raise ValueError("the introducer is one ASCII character")
    return _text(_checked.format_time(data, _fields(fields), mark))


def _fields(fields: Sequence[int]) -> Sequence[int]:
    values = list(fields)
    if not 3 <= len(values) <= 7:
        raise ValueError("calendar fields are year, month, day and optionally hour, minute, "
                         "second, day of week")
    return values + [0] * (7 - len(values))

