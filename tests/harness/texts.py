"""The texts the program shows in its window: its status texts, and every
report that ends a run, in each language it speaks. The end-to-end tests
name the text they expect from here, and the soak tells a known report from
an unknown one with report_kind()."""

import locale
import os
import re
import threading

from harness.manifest import MANIFEST_PATH, PLATFORM

# The status texts of a run, in the order a successful run shows them.
STATUS = {
    "en": ["Waiting for data", "Downloading files", "Updating permissions", "Launching"],
    "ru": ["Ожидание данных", "Загрузка файлов", "Обновление прав", "Запуск"],
}
ROOT_DIRECTORY_ERROR = {"en": "Error creating root directory",
                        "ru": "Ошибка создания главной директорию"}
# The fallback host did not answer within its time limit (in Russian only).
FALLBACK_TIMEOUT = "Таймаут при подключении к резервному серверу"
DIGEST_ERROR = "Digest error"
QUARANTINE_FAILED = "Failed to remove quarantine attributes"
START_FAILED = "Failed to start process"
UNEXPECTED = "Unexpected error"


def language(locale_name):
    """"ru" when the program speaks Russian under the locale, else "en"."""
    return "ru" if locale_name.startswith("ru_") else "en"


def no_platform_data(platform=PLATFORM):
    return "No JDK data for " + platform


def invalid_path(name):
    return "Invalid path in manifest: " + name


def invalid_url(url):
    return "Invalid URL in manifest: " + url


# The limit on what the manifest's body may become as it arrives.
MANIFEST_LIMIT = 64 << 20
MANIFEST_TOO_LARGE = f"Manifest larger than {MANIFEST_LIMIT} bytes"


def damaged(path, lang="en"):
    """The integrity report of the file at path."""
    if lang == "ru":
        return f"Файл {path} не прошел проверку"
    return f"File {path} didn't pass integrity checks"


def network_error(path):
    return "Network error during file verification: " + path


def failed_to_open(path):
    return "Failed to open file: " + path


def failed_to_open_for_reading(path):
    return "Failed to open file for reading: " + path


def failed_to_reset(path):
    return "Failed to reset file: " + path


def start_failed(reason):
    return START_FAILED + ": " + reason


def server_replied(url, reason):
    """The network stack's text for an HTTP error status, as a failed
    fallback shows it."""
    return f"Error transferring {url} - server replied: {reason}"


# The network stack's own texts, shown as they come when the fallback host
# fails (server_replied() apart). A pattern each; {host}: the fallback host.
UNKNOWN_NETWORK_ERROR = "Unknown error"  # e.g. for a redirect
NETWORK = [
    UNKNOWN_NETWORK_ERROR,
    "Connection refused",
    "Connection closed",
    "Remote host closed connection",
    "The remote host closed the connection",
    "Socket operation timed out",
    "Network operation timed out",
    "Connection timed out",
    "Operation canceled",
    "Host {host} not found",
    "SSL handshake failed.*",
    "Error during SSL handshake: .*",
]

_system_lock = threading.Lock()
_system_messages = {}


def system_messages(locale_name):
    """The operating system's messages for every error number, as the
    program shows them under the locale (they are translated)."""
    with _system_lock:
        if locale_name not in _system_messages:
            saved = locale.setlocale(locale.LC_MESSAGES)
            try:
                locale.setlocale(locale.LC_MESSAGES, locale_name)
                messages = {os.strerror(number) for number in range(1, 134)}
            finally:
                locale.setlocale(locale.LC_MESSAGES, saved)
            _system_messages[locale_name] = messages - {f"Unknown error {n}" for n in range(134)}
        return _system_messages[locale_name]


def report_kind(text, runtime_dir, listed, fallback, locale_name="C"):
    """The kind of report text is (a short name), or None when it is none of
    the program's. A report that names a file must name a listed one.
    runtime_dir: the runtime folder; listed: the manifest's relative paths;
    fallback: the fallback host's name as built in."""
    lang = language(locale_name)
    for path in (os.path.join(runtime_dir, name) for name in listed):
        for kind, make in (("damaged", lambda p: damaged(p, lang)),
                           ("network-error", network_error),
                           ("failed-to-open", failed_to_open),
                           ("failed-to-open-for-reading", failed_to_open_for_reading),
                           ("failed-to-reset", failed_to_reset)):
            if text == make(path):
                return kind
    fixed = {ROOT_DIRECTORY_ERROR[lang]: "root-directory", FALLBACK_TIMEOUT: "fallback-timeout",
             no_platform_data(): "no-platform-data", DIGEST_ERROR: "digest-error",
             QUARANTINE_FAILED: "quarantine", START_FAILED: "start-failed",
             UNEXPECTED: "unexpected", MANIFEST_TOO_LARGE: "manifest-too-large"}
    if text in fixed:
        return fixed[text]
    if text.startswith(START_FAILED + ": "):
        return "start-failed"
    if text.startswith(invalid_path("")):
        return "invalid-path"
    if text.startswith(invalid_url("")):
        return "invalid-url"
    if text in system_messages(locale_name):
        return "system"
    url = "https://" + fallback + MANIFEST_PATH
    if re.fullmatch(re.escape(server_replied(url, "")) + ".+", text):
        return "fallback-status"
    host = re.escape(fallback.partition(":")[0])
    if any(re.fullmatch(pattern.format(host=host), text) for pattern in NETWORK):
        return "fallback-network"
    return None
