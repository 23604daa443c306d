"""Runs agentsim for the tests: one agent per test, in a runtime root of its own, over the pipe
or over shared memory (an agent without a pipe). Needs ORVEX_AGENTSIM (its path); the library is
found as the package finds it (ORVEX_LIBRARY)."""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
from typing import Any, Dict, List, Optional

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[3]


class Agent:
    def __init__(self, channel: str, scenario: Dict[str, Any]) -> None:
        self.channel = channel
        self.root = tempfile.mkdtemp(prefix="orvex-py-")
        os.chmod(self.root, 0o700)
        # The library reads the runtime root on every call.
        os.environ["XDG_RUNTIME_DIR"] = self.root
        scenario = dict(scenario)
        if channel == "shm":
            scenario["pipe"] = False
        self.record = os.path.join(self.root, "record.jsonl")
        scenario_file = os.path.join(self.root, "scenario.json")
        with open(scenario_file, "w", encoding="utf-8") as out:
            json.dump(scenario, out)
        self.process: Optional[subprocess.Popen] = subprocess.Popen(
            [os.environ["ORVEX_AGENTSIM"], "--scenario", scenario_file, "--record", self.record],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout is not None
        line = self.process.stdout.readline().strip()
        assert line == "agentsim ready", f"agentsim did not start: {line!r}"

    def lines(self) -> List[Dict[str, Any]]:
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as lines:
            return [json.loads(line) for line in lines if line.strip()]

    def requests(self, code: Optional[int] = None) -> List[Dict[str, Any]]:
        """The agent API requests (op 700) received, of one event code when given."""
        found = [r for r in self.lines() if r.get("op") == 700]
        return [r for r in found if code is None or r.get("code") == code]

    def last(self, code: int) -> Dict[str, Any]:
        found = self.requests(code)
        assert found, f"no request with event code {code:#x} was received"
        return found[-1]

    def stop(self) -> None:
        if self.process is not None:
            assert self.process.stdin is not None
            self.process.stdin.close()
            self.process.wait(timeout=30)
            self.process = None

    def close(self) -> None:
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)


def params(request: Dict[str, Any]) -> Dict[str, Any]:
    """A recorded request's parameters after the envelope, keyword to value."""
    return {p["keyword"]: p["value"] for p in request["params"][4:]}


@pytest.fixture(params=["pipe", "shm"])
def channel(request: Any) -> str:
    return request.param


@pytest.fixture
def start_agent(channel: str):
    agents: List[Agent] = []

    def start(scenario: Optional[Dict[str, Any]] = None) -> Agent:
        agent = Agent(channel, scenario or {})
        agents.append(agent)
        return agent

    yield start
    for agent in agents:
        # Every exchange went over the channel the test is about.
        used = {line["channel"] for line in agent.lines() if line["channel"] != "window"}
        agent.close()
        assert used <= {channel}, f"requests went over {used}, not only {channel}"
