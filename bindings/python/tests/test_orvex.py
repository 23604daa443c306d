"""The orvex package against agentsim, over the pipe and over shared memory: each wrapped
function's outputs and the request the agent received, failures as OrvexError, no agent, texts
that are not UTF-8, several threads at once; and the package's records and status table against
the C headers."""
import ctypes
import json
import os
import pathlib
import re
import subprocess
import sys
import threading
from typing import Any, Dict

import pytest

import orvex
from orvex import _native
from conftest import SOURCE_DIR, params

SCENARIO: Dict[str, Any] = json.loads(
    (SOURCE_DIR / "tests/bindings/scenario.json").read_text(encoding="utf-8"))


def with_rules(**rules: Any) -> Dict[str, Any]:
    scenario = dict(SCENARIO)
    scenario.update(rules)
    return scenario


def tagged(*entries: bytes) -> str:
    """A reply message: the top container "rply" holding the entries, as hex."""
    body = b"".join(entries)
    return (b"rplyAPIC" + len(body).to_bytes(4, "big") + body).hex()


def entry(keyword: str, kind: str, data: bytes) -> bytes:
    pad = b"\0" * (-len(data) % 4)
    return keyword.encode() + kind.encode() + len(data).to_bytes(4, "big") + data + pad


# ---- the package against the C headers -----------------------------------------------------

def test_records_match_the_c_layout(tmp_path: pathlib.Path) -> None:
    program = tmp_path / "layout_table"
    subprocess.run(["cc", "-I", str(SOURCE_DIR / "include"), "-o", str(program),
                    str(SOURCE_DIR / "tests/bindings/layout_table.c")], check=True)
    table = subprocess.run([str(program)], check=True, capture_output=True, text=True).stdout
    records = {"OrvexPollRecord": _native.OrvexPollRecord, "TimeFields": _native.TimeFields}
    seen = 0
    for line in table.splitlines():
        name, value = line.rsplit(" ", 1)
        if name.endswith(" size"):
            record = records[name[:-5]]
            assert ctypes.sizeof(record) == int(value), name
        else:
            record_name, field = name.split(".")
            assert getattr(records[record_name], field).offset == int(value), name
        seen += 1
    # Every field of every declared record was compared.
    assert seen == sum(len(r._fields_) + 1 for r in records.values())


def test_status_table_is_generated_from_the_c_one() -> None:
    subprocess.run([sys.executable, str(SOURCE_DIR / "scripts/gen-binding-status.py"),
                    "--check"], check=True)
    header = (SOURCE_DIR / "include/orvex/orvex.h").read_text(encoding="utf-8")
    enum = re.search(r"enum OrvexStatus \{(.*?)\};", header, re.S)
    assert enum is not None
    values = dict(re.findall(r"([A-Z_]+)\s*=\s*(-?\d+)", re.sub(r"/\*.*?\*/", "", enum.group(1),
                                                                   flags=re.S)))
    assert {name: int(v) for name, v in values.items()} == {
        name: status for status, (name, _, _) in orvex.STATUSES.items()}


@pytest.mark.parametrize("library, expected", [
    # Without ORVEX_LIBRARY the platform's names are looked up on the library path.
    (None, "2"),
    ("/nonexistent/liborvex64.so", "OSError ORVEX_LIBRARY"),
])
def test_finding_the_library(library, expected) -> None:
    env = dict(os.environ)
    env.pop("ORVEX_LIBRARY", None)
    env["LD_LIBRARY_PATH"] = os.path.dirname(os.environ["ORVEX_LIBRARY"])
    if library:
        env["ORVEX_LIBRARY"] = library
    probe = ("import orvex\n"
             "try:\n    print(orvex.lib_version())\n"
             "except OSError as e:\n    print('OSError', 'ORVEX_LIBRARY' if 'ORVEX_LIBRARY' in str(e) else e)")
    out = subprocess.run([sys.executable, "-c", probe], env=env, check=True, capture_output=True,
                         text=True).stdout.strip()
    assert out == expected


def test_dates_need_no_agent() -> None:
    fields = orvex.time_to_fields(1700000000)
    assert fields == orvex.CalendarFields(2023, 11, 14, 22, 13, 20, 2)
    assert orvex.fields_to_time(fields) == 1700000000
    assert orvex.fields_to_time((2026, 13, 1)) is None
    assert orvex.format_time("%Y-%m-%d %H:%M:%S", fields) == "2023-11-14 22:13:20"
    assert orvex.format_time("#Y/#m ün", (2026, 1, 2), introducer="#") == "2026/01 ün"
    # A long output is measured first, so it is never cut.
    assert orvex.format_time("%Y" * 500, fields) == "2023" * 500
    assert orvex.lib_version() == 2


# ---- every family against agentsim ---------------------------------------------------------

def test_gates(start_agent) -> None:
    agent = start_agent(SCENARIO)
    orvex.probe()
    assert orvex.agent_running()
    assert orvex.version_words() == orvex.VersionWords(0x00020001, 7)
    orvex.post("hello")
    lines = agent.lines()
    assert any(line.get("stamp", {}).get("pid") == os.getpid() for line in lines)
    assert [line["text"] for line in lines if line["op"] == 11] == ["hello"]


def test_version_transport_options(start_agent) -> None:
    agent = start_agent(SCENARIO)
    assert orvex.get_version() == orvex.Version(agent=5, servers=7)
    assert agent.last(0x40FF)["session"] == 0
    assert orvex.get_transport() == orvex.Transport(3, 0x80000001)
    orvex.set_transport(4, "relay.test")
    assert params(agent.last(0x410E)) == {"trns": 4, "host": "relay.test"}
    orvex.set_transport(5)
    assert params(agent.last(0x410E)) == {"trns": 5}
    assert orvex.get_options() == orvex.Options(0x108, 0x028001F8)
    orvex.set_options(0x20, 0xFFFFFFFF)
    assert params(agent.last(0x4116)) == {"flag": 0x20, "mask": 0x028001F8}
    assert orvex.get_options() == orvex.Options(0x20, 0x028001F8)


def test_sessions(start_agent) -> None:
    agent = start_agent(SCENARIO)
    walk = list(orvex.sessions())
    assert walk == [
        orvex.Session(1, 5, 2, "alice", "ws-1", "north", b"M$\x01\xab"),
        orvex.Session(2, 7, 3, "bob", "ws-2", "", b""),
    ]
    # The walk asked for indexes 1, 2 and 3; the agent's own status at 3 ended it.
    assert [params(r)["indx"] for r in agent.requests(0x4117)] == [1, 2, 3]
    first = walk[0]
    assert first.details() == orvex.SessionDetails(5, 2, "alice", "ws-1", "north", "M01AB")
    assert agent.last(0x410F)["session"] == 5
    assert first.status() == orvex.SessionStatus(0x11, 0x0A000001, 3)
    assert first.state() == 4
    assert first.trust() == 127
    assert orvex.session_at(2).user == "bob"
    with pytest.raises(orvex.OrvexError) as failure:
        orvex.get_session(9)
    assert failure.value.status == -1728 and failure.value.name == "AGENT_STATUS"


def test_servers_and_remote_information(start_agent) -> None:
    agent = start_agent(SCENARIO)
    assert orvex.supported(0x1234) == orvex.Server("alpha", 2)
    assert orvex.supported(0x1234, session=5) == orvex.Server("alpha", 2)
    sent = bytes.fromhex(params(agent.last(0x4100))["sreq"])
    assert sent[0] == 18 and sent[8:12] == (0x1234).to_bytes(4, "big")
    record = orvex.remote_info(5, 1, 0x20000001)
    assert len(record) == _native.REMOTE_RECORD_SIZE
    assert record[:6] == (0x11223344).to_bytes(4, sys.byteorder) + b"\x55\x66"
    record = orvex.remote_info_by_index(5, 0x12345, 0x10000004)
    assert bytes.fromhex(params(agent.last(0x4100))["sreq"])[12:14] == b"\x23\x45"
    with pytest.raises(orvex.OrvexError) as failure:
        orvex.remote_info(7, 1, 0x10000004)
    assert failure.value.name == "BAD_REMOTE_REPLY"
    # A request block other than a remote information record comes back byte for byte.
    assert orvex.send_request(5, b"\x01\x02\x03") == b"\x01\x02\x03"
    assert orvex.send_request(5, b"\x01\x02\x03", capacity=2) == b"\x01\x02"


def test_identity_and_logon(start_agent) -> None:
    agent = start_agent(SCENARIO)
    orvex.logon("alice", "secret", session=5)
    sent = agent.last(0x4106)
    assert sent["session"] == 5
    assert params(sent) == {"name": "alice", "pass": "<hidden>"}
    assert [p["length"] for p in sent["params"] if p["keyword"] == "pass"] == [6]
    orvex.logon("alice", orvex.NO_PASSWORD, session=5)
    assert "pass" not in params(agent.last(0x4106))
    with pytest.raises(orvex.OrvexError) as failure:
        orvex.logon("bob", "pw", session=7)
    assert failure.value.status == -5000
    # Every session: the last failing logon's status.
    with pytest.raises(orvex.OrvexError) as failure:
        orvex.logon("carol", "pw")
    assert failure.value.status == -5000
    orvex.authenticate(5)
    assert agent.last(0x4106)["session"] == 5
    assert orvex.lock_ident(5, 0x77) == 0x51
    assert orvex.lock_ident(5, 0x78) == 0x77
    assert params(agent.last(0x4122)) == {"lock": 0x78}
    assert orvex.prompt_ident(5, "bob", "old") == orvex.Credentials("alice", "from-the-prompt")
    assert params(agent.last(0x4123))["name"] == "bob"


def test_time(start_agent) -> None:
    agent = start_agent(SCENARIO)
    assert orvex.time_info() == orvex.TimeInfo(-10, 3600, 1699990000)
    # A successful synchronisation sets the difference to 0.
    assert orvex.time_sync() == orvex.TimeSync(0, 3600)
    assert params(agent.last(0x4107))["flag"] == 8
    orvex.time_sync(0)
    assert params(agent.last(0x4107))["flag"] == 0x18


def test_messages_and_log(start_agent) -> None:
    agent = start_agent(SCENARIO)
    assert orvex.get_message(101) == orvex.Message("Disk full", "Free some space")
    assert params(agent.last(0x4112)) == {"errn": 101}
    orvex.log("a line for the log")
    assert params(agent.last(0x4102))["mesg"] == "a line for the log"
    orvex.message("größer")
    assert params(agent.last(0x4101))["mesg"] == "größer"
    with pytest.raises(ValueError):
        orvex.log("x" * 256)
    assert len(agent.requests(0x4102)) == 1


def test_poll_watch(start_agent) -> None:
    agent = start_agent(SCENARIO)
    results = list(orvex.Poller().watch(interval=0, count=3))
    assert len(agent.requests(0x412C)) == 3
    first = results[0]
    assert (first.name, first.time, first.gmto, first.free, first.vers) == (
        "vault-a", 1700000000, 3600, 9, 2)
    assert (first.keys, first.maxu, first.curu, first.full) == (10, 25, 4, 3)
    assert first.server_up
    # "FULL" runs 3, 3, 4: the third poll sees the change (the first compares with 0).
    assert [r.full_changed for r in results] == [True, False, True]
    changes = list(orvex.Poller().watch(interval=0, count=2, changes_only=True))
    assert [r.full for r in changes] == [4]


def test_audit(start_agent) -> None:
    agent = start_agent(SCENARIO)
    assert orvex.audit_info(cookie=1) == orvex.AuditInfo(5, "auditing")
    assert params(agent.last(0x4124)) == {"cook": 1}
    assert orvex.audit_info() == orvex.AuditInfo(None, "auditing")
    assert params(agent.last(0x4124)) == {}
    orvex.audit_control(2, 300)
    assert params(agent.last(0x4125)) == {"actn": 2, "thrs": 300}
    assert orvex.audit_list(7) == b"\x01\x02"
    assert orvex.audit_list(8, key=b"ab", request=b"\x09\x08") == b"\x09\x08"
    sent = params(agent.last(0x4127))
    assert (sent["what"], sent["akey"], sent["areq"]) == (8, "036162", "0908")
    assert orvex.audit_list(8, request=b"\x09\x08\x07", capacity=1) == b"\x09"
    orvex.audit_offline(name="job", flags=3, tags=[1, 2, 3], path="/srv")
    start = agent.requests(0x412E)[0]
    assert [p["keyword"] for p in start["params"][4:]] == ["what", "flag", "path", "name", "tags"]
    tags = [p for p in start["params"] if p["keyword"] == "tags"][0]
    assert tags["length"] == 12
    # The tags travel as they lie in memory.
    tag_bytes = b"".join(t.to_bytes(4, sys.byteorder) for t in (1, 2, 3))
    assert tag_bytes.hex() in start["hex"]
    assert [params(r)["what"] for r in agent.requests(0x412E)] == [0, 1]


def test_preferences_host_information_server_page(start_agent) -> None:
    agent = start_agent(SCENARIO)
    assert orvex.get_pref_data("abcd") == orvex.PrefData(1, b"hello")
    assert params(agent.last(0x4129)) == {"what": "abcd"}
    assert orvex.get_pref_data("abcd", session=-1, capacity=3) == orvex.PrefData(1, b"hel")
    assert agent.last(0x4129)["session"] == 0
    assert orvex.get_pref_data("none") == orvex.PrefData(0, b"")
    assert orvex.get_host_info("osvr") == "Debian 12"
    assert params(agent.last(0x4133)) == {"what": "osvr"}
    assert orvex.get_host_info("none") == ""
    orvex.display_server_page("page", session=5)
    sent = agent.last(0x4134)
    assert (sent["session"], params(sent)) == (5, {"what": "page"})
    with pytest.raises(ValueError):
        orvex.get_host_info("toolong")


def test_launch_and_quit(start_agent) -> None:
    agent = start_agent(SCENARIO)
    identity = bytes(range(12))
    record = bytes(range(100, 136))
    with orvex.ProgramRun(identity, record, name="tool", version="1.2", path="/bin/tool"):
        launches = [line for line in agent.lines() if line["op"] == 6]
        assert len(launches) == 1
        assert launches[0]["launch"] == {"identity": identity.hex(), "name": "tool",
                                         "orig": "tool", "vers": "1.2", "path": "/bin/tool"}
    quits = [line for line in agent.lines() if line["op"] == 7]
    assert [q["quit"] for q in quits] == [{"identity": identity.hex(), "known": True}]
    # The quit is reported when the block raises, too.
    with pytest.raises(RuntimeError):
        with orvex.ProgramRun(identity, record):
            raise RuntimeError("the program failed")
    assert len([line for line in agent.lines() if line["op"] == 7]) == 2
    with pytest.raises(ValueError):
        orvex.report_quit(b"short")


# ---- failures ------------------------------------------------------------------------------

@pytest.mark.parametrize("rule, status, name", [
    ({"status": -5}, -5, "AGENT_STATUS"),
    ({"malformed_reply": True}, -50, "PARAM_ERROR"),
    ({"status": "0xFFFFFF94"}, -108, "NO_MEMORY"),
])
def test_failing_status_raises_with_the_table_row(start_agent, rule, status, name) -> None:
    start_agent(with_rules(events={"0x410F": rule}))
    with pytest.raises(orvex.OrvexError) as failure:
        orvex.get_session(5)
    error = failure.value
    assert (error.status, error.name, error.function) == (status, name, "KeyGetSessionEx")
    expected = orvex.STATUSES.get(status, orvex._status.AGENT_STATUS)
    assert (error.meaning, error.advice) == expected[1:]
    assert error.advice in str(error)


def test_a_failing_walk_raises_instead_of_ending(start_agent) -> None:
    start_agent(with_rules(events={"0x4117": {"malformed_reply": True}}))
    with pytest.raises(orvex.OrvexError) as failure:
        list(orvex.sessions())
    assert failure.value.name == "PARAM_ERROR"


def test_no_agent(start_agent) -> None:
    agent = start_agent(SCENARIO)
    agent.stop()
    for call in (orvex.get_version, orvex.probe, lambda: list(orvex.sessions()),
                 lambda: orvex.get_message(1), orvex.Poller().poll):
        with pytest.raises(orvex.OrvexError) as failure:
            call()
        error = failure.value
        assert (error.status, error.name) == (-100, "AGENT_UNREACHABLE")
        assert error.advice == orvex.STATUSES[-100][2]
    assert not orvex.agent_running()
    # Launch and quit reports are notifications: without an agent nothing is sent.
    with orvex.ProgramRun(bytes(12), bytes(36), name="tool"):
        pass


def test_texts_that_are_not_utf8(start_agent) -> None:
    start_agent(with_rules(events={
        "0x4112": {"reply_hex": tagged(entry("msgs", "text", b"caf\xe9!"),
                                       entry("msgc", "text", b"\xff\xfe"))},
        "0x410F": {"reply_hex": tagged(entry("user", "text", b"\xc3"),
                                       entry("host", "text", b"h\x80st"),
                                       entry("maid", "text", b"M$\x01\xab"))},
    }))
    assert orvex.get_message(1) == orvex.Message("caf\ufffd!", "\ufffd\ufffd")
    details = orvex.get_session(5)
    assert (details.user, details.host, details.maid) == ("\ufffd", "h\ufffdst", "M01AB")


def test_threads_at_once(start_agent) -> None:
    agent = start_agent(SCENARIO)
    failures = []

    def work(number: int) -> None:
        try:
            for _ in range(20):
                assert orvex.get_version() == orvex.Version(5, 7)
                assert orvex.get_message(101).msgc == "Free some space"
                assert [s.number for s in orvex.sessions()] == [5, 7]
        except Exception as error:  # noqa: BLE001 - reported by the main thread
            failures.append(f"thread {number}: {error!r}")

    threads = [threading.Thread(target=work, args=(n,)) for n in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert len(agent.requests()) == 6 * 20 * 5
