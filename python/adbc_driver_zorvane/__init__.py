"""Low-level ADBC access to the Zorvane data service.

    import adbc_driver_zorvane
    db = adbc_driver_zorvane.connect("zorvane://demo:demo@127.0.0.1:8080/?tls=off")

``adbc_driver_zorvane.dbapi.connect`` gives a PEP 249 connection instead.

The URI takes the form ``zorvane://user:password@host:port/path?name=value&...``
(https), ``zorvane+http://...`` for a plain-http service, or a plain
``https://`` service address with the credentials as separate options. User
name, password and parameter values are percent-decoded. The parameters are
``tls`` (the TLS mode; ``tls=off`` also selects plain http for ``zorvane://``),
``trust_server_cert``, ``ca_bundle``, ``tls_min_version``, ``host_in_cert``,
``client_cert``, ``client_key``, ``compute_url``, ``compute_node``,
``application_name``, ``connect_timeout_sec``, ``max_stream_buffer_mb``,
``proxy_url``, ``proxy_user``, ``log_level``, ``log_path`` and
``api_trace_path``, each standing for the database option of that name in
:class:`DatabaseOptions`. Options given on their own (``db_kwargs``) take
precedence over the same setting in the URI; the URI's password is used only
with the URI's own user name.
"""

from __future__ import annotations

import enum
import functools
import importlib.metadata
import importlib.resources
import json
import os
import pathlib
import re
import typing

import adbc_driver_manager

__all__ = [
    "ConnectionOptions",
    "DatabaseOptions",
    "PyArrowMismatchError",
    "StatementOptions",
    "connect",
    "__version__",
]

_LIBRARY = "libadbc_driver_zorvane.so"
_BUILD_TREE_LIBRARY = "libzorvane_adbc.so"
_CHECKOUT_BUILD = pathlib.Path(__file__).resolve().parents[2] / "build"


def _build_info() -> dict:
    """What the build of the driver this package uses says about itself
    (``version``, ``pyarrow``): the wheel's copy, else the checkout build's."""
    for path in (pathlib.Path(__file__).with_name("_build_info.json"),
                 _CHECKOUT_BUILD / "zorvane_build.json"):
        if path.is_file():
            return json.loads(path.read_text())
    return {}


__version__ = _build_info().get("version", "0+unknown")


class PyArrowMismatchError(ImportError):
    """The installed pyarrow is not one the driver library can run with."""


class DatabaseOptions(enum.Enum):
    """Database options specific to the Zorvane driver (set before init)."""

    #: Session token to use instead of a user name and password.
    SESSION_TOKEN = "adbc.zorvane.session_token"
    #: Fixed compute-node URL; skips the control plane's recommendation.
    COMPUTE_URL = "adbc.zorvane.compute_url"
    #: Name of the compute node to ask the control plane for.
    COMPUTE_NODE = "adbc.zorvane.compute_node"
    #: Name the service shows for this client in its session lists.
    APPLICATION_NAME = "adbc.zorvane.application_name"
    #: HTTP proxy URL for every request.
    PROXY_URL = "adbc.zorvane.proxy_url"
    #: User name for the proxy.
    PROXY_USER = "adbc.zorvane.proxy_user"
    #: Password for the proxy (never logged).
    PROXY_PASS = "adbc.zorvane.proxy_pass"
    #: Seconds to wait for a TCP/TLS connection; 0 is the driver default.
    CONNECT_TIMEOUT_SEC = "adbc.zorvane.connect_timeout_sec"
    #: Megabytes of result batches buffered ahead of the reader; 0 is 256 MB.
    MAX_STREAM_BUFFER_MB = "adbc.zorvane.max_stream_buffer_mb"
    #: TLS mode: Off (plain http), Optional, Mandatory or Strict.
    TLS_ENCRYPT = "adbc.zorvane.tls.encrypt"
    #: true: accept any server certificate and host name (testing only).
    TLS_TRUST_SERVER_CERT = "adbc.zorvane.tls.trust_server_cert"
    #: PEM file of trusted certificate authorities.
    TLS_CA_BUNDLE = "adbc.zorvane.tls.ca_bundle"
    #: Minimum TLS version: 1.0, 1.1, 1.2, 1.3 or any.
    TLS_MIN_VERSION = "adbc.zorvane.tls.min_version"
    #: Host name the server certificate carries when it differs from the URL's.
    TLS_HOST_IN_CERT = "adbc.zorvane.tls.host_in_cert"
    #: Client certificate (PEM) for mutual TLS.
    TLS_CLIENT_CERT = "adbc.zorvane.tls.client_cert"
    #: Client private key (PEM) for mutual TLS.
    TLS_CLIENT_KEY = "adbc.zorvane.tls.client_key"
    #: File the SQL trace is appended to.
    LOG_PATH = "adbc.zorvane.log_path"
    #: Level of the engine log: off, error, warn, info, debug or trace.
    LOG_LEVEL = "adbc.zorvane.log_level"
    #: File the engine log (every API call) is appended to.
    API_TRACE_PATH = "adbc.zorvane.api_trace_path"


class ConnectionOptions(enum.Enum):
    """Connection options specific to the Zorvane driver."""

    #: Rows per result batch the service is asked for (a hint); 0 leaves it
    #: to the service.
    BATCH_SIZE_HINT = "adbc.zorvane.batch_size_hint"
    #: Seconds a whole query transfer may take; 0 means no limit.
    QUERY_TIMEOUT_SEC = "adbc.zorvane.query_timeout_sec"


class StatementOptions(enum.Enum):
    """Statement options specific to the Zorvane driver (bulk ingest)."""

    #: Ingest mode beyond ADBC's: append, upsert, overwrite or land.
    INGEST_MODE = "zv.ingest.mode"
    #: Encoding of the uploaded data: arrow_ipc or parquet.
    INGEST_PAYLOAD_FORMAT = "zv.ingest.payload_format"
    #: Storage location for the land mode, instead of a target table.
    INGEST_TARGET_LOCATION = "zv.ingest.target_location"
    #: Key that makes a retried ingest apply at most once.
    INGEST_IDEMPOTENCY_KEY = "zv.ingest.idempotency_key"
    #: Comma-separated key columns for upsert.
    INGEST_KEY_COLUMNS = "zv.ingest.key_columns"
    #: false: refuse data whose types differ from the table's instead of
    #: converting it.
    INGEST_COERCE = "zv.ingest.coerce"


def connect(
    uri: typing.Optional[str] = None,
    db_kwargs: typing.Optional[typing.Mapping[str, typing.Any]] = None,
) -> adbc_driver_manager.AdbcDatabase:
    """An initialised ``AdbcDatabase`` for the Zorvane service at ``uri``.

    ``uri`` may be left out when ``db_kwargs`` holds it. Keys of ``db_kwargs``
    are option names or :class:`DatabaseOptions` members.
    """
    options = _option_texts(db_kwargs)
    if uri is not None:
        options["uri"] = uri
    options["driver"] = _driver_path()
    return adbc_driver_manager.AdbcDatabase(**options)


def _option_texts(kwargs: typing.Optional[typing.Mapping[typing.Any, typing.Any]]) -> dict:
    options = {}
    for key, value in (kwargs or {}).items():
        key = key.value if isinstance(key, enum.Enum) else key
        options[key] = value.value if isinstance(value, enum.Enum) else value
    return options


@functools.lru_cache
def _driver_path() -> str:
    """The driver library: ``ZV_ADBC_DRIVER`` when set, else the one bundled
    with this package, else (running from a source checkout) the build's.
    The pyarrow check runs first for the latter two, whose build is known."""
    override = os.environ.get("ZV_ADBC_DRIVER")
    if override:
        if not os.path.isfile(override):
            raise FileNotFoundError(f"ZV_ADBC_DRIVER names {override}, which is not a file")
        return override
    bundled = importlib.resources.files(__name__).joinpath(_LIBRARY)
    built = _CHECKOUT_BUILD / "src" / _BUILD_TREE_LIBRARY
    for library in (bundled, built):
        if library.is_file():
            _check_pyarrow(_build_info())
            return str(library)
    raise FileNotFoundError(
        f"{_LIBRARY} is not installed with adbc_driver_zorvane and no build was found at "
        f"{built}; install the wheel, build the project, or set ZV_ADBC_DRIVER"
    )


def _check_pyarrow(info: dict) -> None:
    """Refuse, before the library is loaded, a pyarrow whose Arrow C++
    libraries the driver was not built for: a different major version has
    other sonames (the load would fail), an older one may lack symbols, and
    the driver exchanges Arrow C++ objects with them."""
    built = info.get("pyarrow")
    if not built:
        return
    wanted = f"pyarrow>={built},<{int(built.split('.')[0]) + 1}"
    try:
        installed = importlib.metadata.version("pyarrow")
    except importlib.metadata.PackageNotFoundError:
        raise PyArrowMismatchError(
            f"the Zorvane driver was built against pyarrow {built} and needs its Arrow "
            f"libraries, but pyarrow is not installed: pip install '{wanted}'") from None
    if not _compatible(installed, built):
        raise PyArrowMismatchError(
            f"the Zorvane driver was built against pyarrow {built}, but pyarrow {installed} "
            f"is installed: pip install '{wanted}'")


def _release(version: str) -> tuple:
    """The leading numbers of a version: "26.0.1rc2" -> (26, 0, 1)."""
    return tuple(int(n) for n in re.findall(r"(?:^|\.)(\d+)", version)[:3])


def _compatible(installed: str, built: str) -> bool:
    have, need = _release(installed), _release(built)
    return have[0] == need[0] and have >= need
