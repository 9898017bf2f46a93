"""The update check, against a local package index on 127.0.0.1."""
import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import time

import pytest

REPLIES = {
    "same": (200, json.dumps({"info": {"version": "2.7.1"}})),
    "older": (200, json.dumps({"info": {"version": "2.6.0"}})),
    "newer": (200, json.dumps({"info": {"version": "2.8.0"}})),
    "noinfo": (200, json.dumps({"releases": {}})),
    "notjson": (200, "<html>maintenance</html>"),
    "number": (200, json.dumps({"info": {"version": 3}})),
    "escape": (200, json.dumps({"info": {"version": "2.8.0\u001b[2J"}})),
    "huge": (200, json.dumps({"info": {"version": "2.8.0", "pad": "x" * (2 << 20)}})),
    "redirect": (302, ""),
    # Replies under the size cap whose parse messages would quote megabytes.
    "longtext": (200, '{"info": {"version": "' + "x" * 1_000_000),
    "longnumber": (200, '{"info": {"version": ' + "9" * 900_000 + "}}"),
    "controls": (200, "\x1b[2J\n[Info] forged line\n" + "y" * 100),
}


class Index(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        Index.seen.append((self.path, self.headers.get("User-Agent")))
        key = self.path.split("/")[1]
        status, body = REPLIES.get(key, (404, "not found"))
        data = body.encode()
        self.send_response(status)
        if status == 302:
            self.send_header("Location", "/newer/pypi/Vireloc/json")
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def index():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Index)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()


def start(address, frontend_code=""):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VIRELOC_")}
    env["VIRELOC_NOSPLASH"] = "1"
    if address is not None:
        env["VIRELOC_UPDATE_INDEX_URL"] = address
    t0 = time.monotonic()
    r = subprocess.run([sys.executable, "-c", "import Vireloc"], env=env, capture_output=True, text=True, timeout=60)
    return r, time.monotonic() - t0


NOTICE = "To update, run:\n    pip install --upgrade Vireloc\n\n"


@pytest.mark.parametrize(
    "key, stdout, stderr_start",
    [
        ("same", "", ""),
        ("older", "[Info] New Vireloc version available: 2.6.0 (you have 2.7.1).\n" + NOTICE, ""),
        ("newer", "[Info] New Vireloc version available: 2.8.0 (you have 2.7.1).\n" + NOTICE, ""),
        ("noinfo", "", "INFO: Error parsing update information: "),
        ("notjson", "", "INFO: Error parsing update information: "),
        ("number", "", "INFO: Error parsing update information: "),
        ("escape", "", "INFO: Error parsing update information: "),
        ("redirect", "", "INFO: Error parsing update information: "),
        ("huge", "", "[Vireloc] Could not check for updates.\n"),
    ],
)
def test_index_answers(index, key, stdout, stderr_start):
    r, _ = start(f"{index}/{key}")
    assert r.returncode == 0
    assert r.stdout == stdout
    assert r.stderr.startswith(stderr_start)
    if not stderr_start:
        assert r.stderr == ""
    assert "\x1b" not in r.stdout + r.stderr


@pytest.mark.parametrize("key", ["longtext", "longnumber", "controls"])
def test_parse_messages_quote_little_and_escape_control_characters(index, key):
    r, _ = start(f"{index}/{key}")
    assert r.returncode == 0 and r.stdout == ""
    assert r.stderr.startswith("INFO: Error parsing update information: ")
    # one line of a few hundred characters (before: 1,000,201 and 900,101 bytes)
    assert len(r.stderr) < 600 and r.stderr.count("\n") == 1, len(r.stderr)
    assert "\x1b" not in r.stderr


@pytest.mark.parametrize(
    "template, reason",
    [
        # plain http to localhost, "127.0.0.1:x" hidden as user information
        ("http://127.0.0.1:x@localhost:{port}/newer", "the address must not carry user information"),
        ("http://user@127.0.0.1:{port}/newer", "the address must not carry user information"),
        ("https://user:secret@127.0.0.1:{port}/newer", "the address must not carry user information"),
        ("http://localhost:{port}/newer", "the package index address must use https"),
        ("http://127.0.0.1.{port}.invalid/newer", "the package index address must use https"),
        ("http://127.0.0.1:{port}/newer?x=1", "the address must not carry a query or a fragment"),
        ("127.0.0.1:{port}/newer", "the address could not be parsed"),
    ],
)
def test_addresses_are_judged_on_their_parsed_scheme_and_host(index, template, reason):
    Index.seen.clear()
    port = index.rsplit(":", 1)[1]
    r, _ = start(template.format(port=port))
    assert (r.stdout, r.stderr) == ("", f"[Vireloc] Update check skipped: {reason}.\n")
    assert Index.seen == []  # no request was made


def test_request_path_and_user_agent(index):
    Index.seen.clear()
    start(f"{index}/same/")
    assert Index.seen == [("/same/pypi/Vireloc/json", "Vireloc Updater/1.0")]


def test_silent_server_times_out_after_two_seconds():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    try:
        r, elapsed = start(f"http://127.0.0.1:{listener.getsockname()[1]}")
    finally:
        listener.close()
    assert r.stderr == "[Vireloc] Could not check for updates.\n"
    assert 1.5 < elapsed < 10


@pytest.mark.parametrize(
    "address, stderr",
    [
        (None, ""),
        ("", ""),
        ("http://index.invalid", "[Vireloc] Update check skipped: the package index address must use https.\n"),
        ("http://127.0.0.1.invalid", "[Vireloc] Update check skipped: the package index address must use https.\n"),
        ("ftp://127.0.0.1", "[Vireloc] Update check skipped: the package index address must use https.\n"),
    ],
)
def test_unconfigured_or_insecure_addresses_are_not_asked(address, stderr):
    r, _ = start(address)
    assert r.returncode == 0
    assert (r.stdout, r.stderr) == ("", stderr)


@pytest.mark.parametrize("value", ["0", "yes", "11"])
def test_only_the_exact_value_one_skips_the_check(index, value):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VIRELOC_")}
    env.update(VIRELOC_NOSPLASH="1", VIRELOC_UPDATE_INDEX_URL=f"{index}/newer", VIRELOC_NO_UPDATE_CHECK=value)
    r = subprocess.run([sys.executable, "-c", "import Vireloc"], env=env, capture_output=True, text=True, timeout=60)
    assert "New Vireloc version available: 2.8.0" in r.stdout
    env["VIRELOC_NO_UPDATE_CHECK"] = "1"
    r = subprocess.run([sys.executable, "-c", "import Vireloc"], env=env, capture_output=True, text=True, timeout=60)
    assert r.stdout == ""
