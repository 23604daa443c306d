#!/usr/bin/env python3
"""The agent's version, transport and sessions, one message, and a failing call handled, through
the orvex package (pip install share/orvex/python). Exit code 1 when no agent can be reached."""
import sys

import orvex


def main() -> int:
    try:
        version = orvex.get_version()
    except orvex.OrvexError as error:
        print(f"no agent: {error.name} ({error.status}): {error.advice}")
        return 1
    print(f"agent version {version.agent}, servers {version.servers}")
    transport = orvex.get_transport()
    print(f"transport {transport.transport}, flags {transport.flags:#010x}")
    for session in orvex.sessions():
        print(f"session {session.number} (index {session.index}): user {session.user!r} "
              f"on {session.host!r}, server {session.server}")
    try:
        orvex.get_session(999)
    except orvex.OrvexError as error:
        print(f"session 999: {error.name} ({error.status})")
    with orvex.ProgramRun(b"example-0001", bytes(36), name="orvex_example.py"):
        message = orvex.get_message(1)
        print(f"message 1: {message.msgs!r} / {message.msgc!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
