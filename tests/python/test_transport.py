"""Connecting through the real driver manager: authentication, the token
cache, compute routing, TLS policies, proxies and bad input, observed through
the dev server's counters and the driver's own log."""

import json
import shutil
import socket
import subprocess
import time
import urllib.request

import adbc_driver_manager as dm
import pytest
from driver_helpers import connected
from server_fixture import start_devserver


def connect_error(driver_path, uri, **db_options):
    with pytest.raises(dm.Error) as raised:
        with connected(driver_path, uri, **db_options):
            pass
    return raised.value


def connect_requests(counts):
    """Requests of the connect sequence: without the catalog snapshot that Init
    fetches once connected, and the catalog version polls that follow it."""
    return {k: v for k, v in counts["requests"].items() if k not in ("snapshot", "version")}


def settled_counters(server, timeout=3.0):
    """The server's counters once two reads 100 ms apart agree: the snapshot
    poller's first catalog-version request races with the test's own read."""
    previous = server.counters()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.1)
        current = server.counters()
        if current == previous:
            return current
        previous = current
    return previous


def login_token(url, username="demo", password="demo"):
    body = json.dumps({"grant_type": "password", "username": username,
                       "password": password}).encode()
    req = urllib.request.Request(url + "/api/v1/auth/token", data=body,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as resp:
        return json.load(resp)["session_token"]


def test_password_login_then_recommendation_then_confirmation(driver_path, devserver, tmp_path):
    devserver.reset_counters()
    log = tmp_path / "engine.log"
    with connected(driver_path, devserver.url, username="demo", password="demo",
                   **{"adbc.zorvane.api_trace_path": str(log),
                      "adbc.zorvane.log_level": "trace",
                      "adbc.zorvane.application_name": "bad\nname"}):
        pass
    counts = settled_counters(devserver)
    assert connect_requests(counts) == {"login": 1, "recommend": 1, "confirm": 1}
    # One TCP connection serves the whole connect sequence (the snapshot
    # poller's version requests come on connections of their own).
    assert counts["connections"]["control"] - counts["requests"].get("version", 0) == 1
    text = log.read_text()
    order = [text.index(s) for s in ("Authenticating user demo", "Recommended compute node",
                                     "Connection established (subject_id=user:demo")]
    assert order == sorted(order)
    assert "application_name contains forbidden control characters; ignored" in text
    assert "abandon" not in json.dumps(counts["requests"])


def test_cached_token_skips_the_login_for_300_seconds(driver_path):
    with start_devserver(nodes=1, users={"cacheuser": "pw-1"}) as srv:
        for _ in range(3):
            with connected(driver_path, srv.url, username="cacheuser", password="pw-1"):
                pass
        counts = srv.counters()
        assert counts["logins"] == 1
        assert counts["requests"]["recommend"] == 3
        # Another password, or the same URL spelt differently, is another key.
        with pytest.raises(dm.Error):
            with connected(driver_path, srv.url, username="cacheuser", password="wrong"):
                pass
        with connected(driver_path, srv.url + "/", username="cacheuser", password="pw-1"):
            pass
        assert srv.counters()["logins"] == 2


def test_connections_of_one_database_reuse_its_kept_alive_connections(driver_path):
    """A new connection's first query finds the compute node already connected;
    another database opens its own."""
    def one_query(db):
        with dm.AdbcConnection(db) as conn, dm.AdbcStatement(conn) as stmt:
            stmt.set_sql_query("SELECT 1")
            stmt.execute_update()

    def database():
        return dm.AdbcDatabase(driver=driver_path, uri=srv.url, username="demo", password="demo")

    with start_devserver(nodes=1) as srv:
        with database() as db:
            for _ in range(3):
                one_query(db)
        assert srv.counters()["connections"]["compute-1"] == 1
        with database() as db:
            one_query(db)
        assert srv.counters()["connections"]["compute-1"] == 2


def test_session_token_with_explicit_compute_url_makes_no_control_plane_request(
        driver_path, devserver, tmp_path):
    token = login_token(devserver.url)
    devserver.reset_counters()
    log = tmp_path / "engine.log"
    compute = devserver.node_urls["compute-1"] + "//"
    with connected(driver_path, devserver.url,
                   **{"adbc.zorvane.session_token": token, "adbc.zorvane.compute_url": compute,
                      "adbc.zorvane.api_trace_path": str(log),
                      "adbc.zorvane.log_level": "trace"}):
        pass
    counts = devserver.counters()
    assert connect_requests(counts) == {}
    text = log.read_text()
    assert ("Connection established (subject_id=(unknown), compute_url="
            + devserver.node_urls["compute-1"] + ", compute_node=(none), reservation=(none))") in text
    assert token not in text, "the session token must never be logged"


def test_pinned_node_by_entity_reference(driver_path, devserver):
    devserver.reset_counters()
    with connected(driver_path, devserver.url, username="demo", password="demo",
                   **{"adbc.zorvane.compute_node": "compute-2"}):
        pass
    assert devserver.counters()["requests"].get("lookup") == 1
    devserver.set_node_status("compute-2", "draining")
    try:
        err = connect_error(driver_path, devserver.url, username="demo", password="demo",
                            **{"adbc.zorvane.compute_node": "compute-2"})
        assert "compute node 'compute-2' is not active (status='draining')" in str(err)
        err = connect_error(driver_path, devserver.url, username="demo", password="demo",
                            **{"adbc.zorvane.compute_node": "no such/node"})
        assert "compute node not found: ComputeNode='no such/node' is not registered" in str(err)
    finally:
        devserver.set_node_status("compute-2", "active")


def test_failed_confirmation_is_abandoned_at_release(driver_path, devserver):
    devserver.reset_counters()
    devserver.set_fault("fail_confirmations", status=503, times=1)
    with connected(driver_path, devserver.url, username="demo", password="demo"):
        assert devserver.counters()["requests"].get("abandon") is None
    assert devserver.counters()["requests"]["abandon"] == 1


def test_connections_opened_together_wait_on_the_server_together(driver_path, devserver):
    """Nothing process-wide is held across the network while connecting: four
    connections whose recommendations the server holds for 1.5 s each all open
    within about that time, not one after another."""
    import threading

    devserver.set_fault("delay", endpoint="recommend", seconds=1.5, times=4)
    errors = []

    def open_one():
        try:
            with connected(driver_path, devserver.url, username="demo", password="demo"):
                pass
        except dm.Error as exc:
            errors.append(exc)

    threads = [threading.Thread(target=open_one) for _ in range(4)]
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    elapsed = time.monotonic() - started
    devserver.clear_faults()
    assert not errors
    assert elapsed < 4.5, f"four delayed connects took {elapsed:.1f} s: serialised"


def test_bad_credentials_are_classified_as_authentication_errors(driver_path, devserver):
    err = connect_error(driver_path, devserver.url, username="demo", password="nope")
    assert err.status_code == dm.AdbcStatusCode.IO
    assert err.sqlstate == "28000"
    assert err.vendor_code == 10
    assert "control plane auth failed (HTTP 401): invalid credentials [invalid_grant]" in str(err)
    # A failed Init may be repeated: the handle stays allocated.
    db = dm.AdbcDatabase(driver=driver_path, uri=devserver.url, username="demo", password="demo")
    try:
        conn = dm.AdbcConnection(db)
        conn.close()
    finally:
        db.close()


def test_nothing_listening_is_a_connection_error(driver_path):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    err = connect_error(driver_path, f"http://127.0.0.1:{port}", username="u", password="p",
                        **{"adbc.zorvane.connect_timeout_sec": "2"})
    assert err.status_code == dm.AdbcStatusCode.IO
    assert "HTTP transport error:" in str(err)
    assert err.sqlstate in ("08001", "HY000")


@pytest.mark.parametrize("uri, message", [
    ("cp.example.com:8080", "URL has no scheme; expected http:// or https:// (got 'cp.example.com:8080')"),
    ("ftp://cp.example.com", "unsupported URL scheme 'ftp'; only http and https are supported"),
    ("HTTPX://h", "unsupported URL scheme 'httpx'"),
])
def test_malformed_uris_are_refused_before_any_traffic(driver_path, uri, message):
    err = connect_error(driver_path, uri, username="u", password="p")
    assert err.status_code == dm.AdbcStatusCode.IO
    assert err.sqlstate == "08001"
    assert "TLS configuration invalid: " + message in str(err)


def test_ipv6_literal_and_trailing_slashes(driver_path):
    with start_devserver(nodes=1, host="::1") as srv:
        assert srv.url.startswith("http://[::1]:")
        with connected(driver_path, srv.url + "//", username="demo", password="demo"):
            pass
        assert srv.counters()["requests"]["login"] == 1


@pytest.mark.parametrize("endpoint, body, message", [
    ("login", "not json", "auth response is not valid JSON"),
    ("login", "[1,2]", "auth response is not a JSON object"),
    ("login", '{"access_token":"a"}', "auth response did not include a session_token"),
    ("login", '{"session_token":"a\\r\\nX-Injected: 1"}',
     "auth response session_token contains forbidden control characters"),
    ("recommend", '{"hostname":"h"}', "recommend response missing hostname/port"),
    ("recommend", '{"hostname":"h","port":"9443"}', "recommend response parse error:"),
    ("recommend", '{"hostname":7,"port":1}', "recommend response parse error:"),
    ("recommend", '{"hostname":"h","port":70000}', "recommend response port 70000 is outside 1 to 65535"),
    ("recommend", '{"hostname":"h","port":-1e300}', "recommend response port -1e+300 is outside 1 to 65535"),
    ("recommend", '{"hostname":"h","port":0}', "recommend response port 0 is outside 1 to 65535"),
    ("recommend", '{"hostname":"u:pw@evil","port":1}',
     "recommend response hostname 'u:pw@evil' is not a host name or address"),
    ("lookup", '{"status":"active","ipAddress":"h","port":65536}',
     "compute node 'compute-1' port 65536 is outside 1 to 65535"),
])
def test_malformed_service_answers_have_clear_messages(driver_path, endpoint, body, message):
    with start_devserver(nodes=1) as srv:
        srv.set_fault("http_status", endpoint=endpoint, status=200, body=body,
                      content_type="application/json")
        pinned = {"adbc.zorvane.compute_node": "compute-1"} if endpoint == "lookup" else {}
        err = connect_error(driver_path, srv.url, username="demo", password="demo", **pinned)
        assert message in str(err)


def test_oversized_answer_is_a_transport_error(driver_path):
    with start_devserver(nodes=1) as srv:
        srv.set_fault("http_status", endpoint="login", status=200,
                      body='{"session_token":"' + "x" * (1024 * 1024) + '"}',
                      content_type="application/json")
        err = connect_error(driver_path, srv.url, username="demo", password="demo")
        assert "HTTP transport error:" in str(err)


def test_secrets_never_reach_the_log_even_at_trace(driver_path, devserver, tmp_path):
    log = tmp_path / "engine.log"
    token = login_token(devserver.url)
    opts = {"adbc.zorvane.api_trace_path": str(log), "adbc.zorvane.log_level": "trace"}
    with connected(driver_path, devserver.url, username="demo", password="demo", **opts):
        pass
    with connected(driver_path, devserver.url,
                   **{"adbc.zorvane.session_token": token, **opts}):
        pass
    err = connect_error(driver_path, devserver.url, username="demo",
                        password="Sup3r-Secret-Pw", **opts)
    assert "Sup3r-Secret-Pw" not in str(err)
    text = log.read_text()
    assert "Sup3r-Secret-Pw" not in text
    assert token not in text
    assert "value=[REDACTED]" in text


def test_url_passwords_never_reach_the_log_and_the_log_is_owner_only(driver_path, devserver,
                                                                     tmp_path):
    log = tmp_path / "engine.log"
    trace = tmp_path / "trace.log"
    host = devserver.url.removeprefix("http://")
    err = connect_error(
        driver_path, f"http://bob:Uri-Pw-1@{host}", username="demo", password="demo",
        **{"adbc.zorvane.compute_url": "http://carol:Compute-Pw-2@127.0.0.1:1",
           "adbc.zorvane.proxy_url": "http://dave:Proxy-Pw-3@127.0.0.1:1",
           "adbc.zorvane.connect_timeout_sec": "2",
           "adbc.zorvane.api_trace_path": str(log), "adbc.zorvane.log_path": str(trace),
           "adbc.zorvane.log_level": "trace"})
    assert err is not None
    text = log.read_text()
    assert f"http://bob:[REDACTED]@{host}" in text
    assert "compute_url=http://carol:[REDACTED]@127.0.0.1:1" in text
    for secret in ("Uri-Pw-1", "Compute-Pw-2", "Proxy-Pw-3"):
        assert secret not in text
    assert log.stat().st_mode & 0o777 == 0o600
    assert trace.stat().st_mode & 0o777 == 0o600


def test_session_token_with_line_breaks_is_refused(driver_path, devserver):
    err = connect_error(driver_path, devserver.url,
                        **{"adbc.zorvane.session_token": "abc\r\nX-Injected: yes"})
    assert "session_token contains forbidden control characters" in str(err)


# --- TLS -----------------------------------------------------------------

@pytest.fixture(scope="module")
def tls_server(tls_material):
    with start_devserver(nodes=1, tls_cert=tls_material["server_cert"],
                         tls_key=tls_material["server_key"], ca_file=tls_material["ca"]) as srv:
        yield srv


def test_https_with_the_test_ca_and_minimum_versions(driver_path, tls_server, tls_material):
    assert tls_server.url.startswith("https://127.0.0.1:")
    for version in ("1.2", "1.3", "any"):
        with connected(driver_path, tls_server.url, username="demo", password="demo",
                       **{"adbc.zorvane.tls.ca_bundle": tls_material["ca"],
                          "adbc.zorvane.tls.encrypt": "Strict",
                          "adbc.zorvane.tls.min_version": version}):
            pass


def test_unknown_ca_fails_unless_verification_is_off(driver_path, tls_server):
    err = connect_error(driver_path, tls_server.url, username="demo", password="demo")
    assert "HTTP transport error:" in str(err)
    assert err.sqlstate in ("08001", "HY000")
    with connected(driver_path, tls_server.url, username="demo", password="demo",
                   **{"adbc.zorvane.tls.trust_server_cert": "yes"}):
        pass


def test_wrong_host_name_fixed_by_the_host_name_override(driver_path, tls_material):
    with start_devserver(nodes=1, tls_cert=tls_material["other_cert"],
                         tls_key=tls_material["other_key"], ca_file=None,
                         extra_args=[]) as srv:
        opts = {"adbc.zorvane.tls.ca_bundle": tls_material["ca"]}
        err = connect_error(driver_path, srv.url, username="demo", password="demo", **opts)
        assert "HTTP transport error:" in str(err)
        with connected(driver_path, srv.url, username="demo", password="demo",
                       **{**opts, "adbc.zorvane.tls.host_in_cert": "elsewhere.test"}):
            pass


def test_mutual_tls_needs_the_client_certificate(driver_path, tls_material):
    with start_devserver(nodes=1, tls_cert=tls_material["server_cert"],
                         tls_key=tls_material["server_key"], client_ca=tls_material["ca"],
                         ca_file=tls_material["ca"],
                         client_cert=(tls_material["client_cert"],
                                      tls_material["client_key"])) as srv:
        opts = {"adbc.zorvane.tls.ca_bundle": tls_material["ca"]}
        connect_error(driver_path, srv.url, username="demo", password="demo", **opts)
        err = connect_error(driver_path, srv.url, username="demo", password="demo",
                            **{**opts, "adbc.zorvane.tls.client_cert": tls_material["client_cert"]})
        assert "Client-cert mTLS requires BOTH SSLCERT and SSLKEY" in str(err)
        with connected(driver_path, srv.url, username="demo", password="demo",
                       **{**opts, "adbc.zorvane.tls.client_cert": tls_material["client_cert"],
                          "adbc.zorvane.tls.client_key": tls_material["client_key"]}):
            pass


def test_unreadable_ca_path_and_policy_conflicts(driver_path, tmp_path):
    missing = str(tmp_path / "missing-ca.pem")
    err = connect_error(driver_path, "https://127.0.0.1:1", username="u", password="p",
                        **{"adbc.zorvane.tls.ca_bundle": missing})
    assert str(err).startswith("IO: TLS configuration invalid: CACertificate path not readable: "
                               + missing)
    assert err.sqlstate == "08001"
    err = connect_error(driver_path, "http://127.0.0.1:1", username="u", password="p",
                        **{"adbc.zorvane.tls.encrypt": "mandatory"})
    assert "Encrypt=Mandatory requires an https:// URL but Server is http://127.0.0.1:1" in str(err)


# --- proxy -----------------------------------------------------------------

@pytest.fixture
def tinyproxy(tmp_path):
    exe = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
    if not shutil.which(exe):
        pytest.skip("tinyproxy not installed (scripts/setup.sh installs it)")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    log = tmp_path / "tinyproxy.log"
    conf = tmp_path / "tinyproxy.conf"
    conf.write_text("\n".join([
        f"Port {port}", "Listen 127.0.0.1", "Timeout 60", f"LogFile \"{log}\"",
        "LogLevel Info", "MaxClients 20", "Allow 127.0.0.1", "BasicAuth proxyuser proxypass",
        "DisableViaHeader Yes", ""]))
    proc = subprocess.Popen([exe, "-d", "-c", str(conf)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            break
        except OSError:
            time.sleep(0.05)
    yield f"http://127.0.0.1:{port}", log
    proc.terminate()
    proc.wait(timeout=10)


def test_requests_go_through_an_authenticating_proxy(driver_path, devserver, tinyproxy):
    proxy_url, proxy_log = tinyproxy
    err = connect_error(driver_path, devserver.url, username="demo", password="demo",
                        **{"adbc.zorvane.proxy_url": proxy_url})
    # The proxy refuses (407, or a reset while the request body is still unread).
    assert "407" in str(err) or "HTTP transport error" in str(err)
    devserver.reset_counters()
    with connected(driver_path, devserver.url, username="demo", password="demo",
                   **{"adbc.zorvane.proxy_url": proxy_url, "adbc.zorvane.proxy_user": "proxyuser",
                      "adbc.zorvane.proxy_pass": "proxypass"}):
        pass
    assert devserver.counters()["requests"]["confirm"] == 1
    log = proxy_log.read_text()
    assert "/api/v1/nodes/recommend HTTP/1.1" in log
    assert "/confirm HTTP/1.1" in log
    # Proxy credentials without a proxy URL are not used: the connection goes direct.
    with connected(driver_path, devserver.url, username="demo", password="demo",
                   **{"adbc.zorvane.proxy_user": "proxyuser",
                      "adbc.zorvane.proxy_pass": "proxypass"}):
        pass
