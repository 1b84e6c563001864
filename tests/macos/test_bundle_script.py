"""scripts/macos/bundle.sh cannot run here: what Linux can check of it. Its
signing, notarization and disk image steps (bundle_steps.sh) run against
stand-ins for codesign, xcrun, hdiutil and ditto that answer as Apple
documents them; the rest is linted, for the bash 3.2 macOS ships too."""

import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

FOLDER = Path(__file__).resolve().parents[2] / "scripts" / "macos"
SCRIPT = FOLDER / "bundle.sh"
STEPS = FOLDER / "bundle_steps.sh"
MAC_SCRIPTS = [SCRIPT, STEPS]


def run(*arguments):
    return subprocess.run(["bash", str(SCRIPT), *arguments], capture_output=True, text=True,
                          timeout=60)


@pytest.mark.skipif(shutil.which("shellcheck") is None, reason="shellcheck is not installed")
def test_shellcheck_finds_nothing():
    result = subprocess.run(["shellcheck", "-x", *map(str, MAC_SCRIPTS)], capture_output=True,
                            text=True, timeout=60, cwd=FOLDER.parents[1])
    assert result.returncode == 0, result.stdout


def test_help_names_every_option_and_setting():
    result = run("--help")
    assert result.returncode == 0 and result.stderr == ""
    for word in ("--qt", "--openssl", "--build", "--out", "VQN_SIGN_IDENTITY",
                 "VQN_NOTARY_PROFILE", "Exit status"):
        assert word in result.stdout


@pytest.mark.parametrize("arguments, message", [
    (["--qt", "/opt/qt"], "runs on macOS only"),
    (["--frobnicate"], "unknown argument '--frobnicate'"),
    (["--qt"], "--qt needs a folder"),
])
def test_refusals_are_one_line_with_status_2(arguments, message):
    result = run(*arguments)
    assert result.returncode == 2 and result.stdout == ""
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("bundle.sh: ") and message in lines[0]


# What the bash of macOS (3.2) lacks or treats otherwise, in the scripts that
# run there. Under set -u, bash before 4.4 calls "${name[@]}" of an empty
# array an unbound variable: ${name[@]+"${name[@]}"} is the form for both.
BASH_32 = [
    (re.compile(r'(?<!\[@\]\+)"\$\{\w+\[@\]\}"'), 'a bare "${name[@]}"'),
    (re.compile(r"\b(mapfile|readarray|coproc)\b"), "a bash 4 builtin"),
    (re.compile(r"\b(declare|local|typeset) +-[a-zA-Z]*[An]"),
     "an associative array or name reference"),
    (re.compile(r"\$\{\w+(,,?|\^\^?)\}"), "case conversion in an expansion"),
    (re.compile(r"\[\[ +-v "), "[[ -v ]]"),
    (re.compile(r"&>>|\|&|;;&"), "a bash 4 operator"),
    (re.compile(r"\bwait +-n\b|\$EPOCH"), "a bash 4.3 or 5 feature"),
]


def bash_32_faults(text):
    faults = []
    for number, line in enumerate(text.splitlines(), 1):
        code = line.split(" #")[0] if not line.lstrip().startswith("#") else ""
        faults += [f"{number}: {what}: {line.strip()}" for pattern, what in BASH_32
                   if pattern.search(code)]
    return faults


@pytest.mark.parametrize("script", MAC_SCRIPTS, ids=lambda path: path.name)
def test_mac_scripts_keep_to_bash_3_2(script):
    assert bash_32_faults(script.read_text()) == []


def test_the_bash_3_2_lint_finds_the_bare_expansion():
    assert bash_32_faults('cmake "${generator[@]}" -S .\ncmake ${a[@]+"${a[@]}"}\n') == [
        '1: a bare "${name[@]}": cmake "${generator[@]}" -S .']


# Stand-ins for Apple's tools, each writing what it was asked to $STAND_IN_LOG.
STAND_INS = {
    "codesign": 'echo "codesign $*" >> "$STAND_IN_LOG"\n',
    "xcrun": '''echo "xcrun $*" >> "$STAND_IN_LOG"
case "$1 $2" in
  "notarytool submit") printf '%s\\n' "$NOTARY_OUTPUT"; exit "${NOTARY_EXIT:-0}" ;;
  "notarytool log") echo "the log of submission $3"; exit 0 ;;
esac
exit 64
''',
    "hdiutil": '''count=$(( $(cat "$STAND_IN_LOG.hdiutil" 2>/dev/null || echo 0) + 1 ))
echo "$count" > "$STAND_IN_LOG.hdiutil"
if (( count <= ${HDIUTIL_FAILURES:-0} )); then
  echo "hdiutil: create failed - Resource busy" >&2
  exit 1
fi
while (( $# > 1 )); do
  if [[ $1 == -srcfolder ]]; then
    (cd "$2" && find . | sort && readlink Applications) >> "$STAND_IN_LOG"
  fi
  shift
done
touch "$1"
''',
    "ditto": 'cp -R "$1" "$2"\n',
    "sleep": 'echo "sleep $*" >> "$STAND_IN_LOG"\n',
}


@pytest.fixture
def mac(tmp_path):
    """Runs one step of bundle_steps.sh under bash with set -euo pipefail,
    Apple's tools stood in for: (status, standard error, the tools' log)."""
    tools = tmp_path / "stand-ins"
    tools.mkdir()
    for name, body in STAND_INS.items():
        (tools / name).write_text("#!/usr/bin/env bash\n" + body)
        (tools / name).chmod(0o755)
    log = tmp_path / "log"

    def step(*arguments, **environment):
        result = subprocess.run(
            ["bash", "-c", 'set -euo pipefail; source "$0"; "$@"', STEPS, *arguments],
            capture_output=True, text=True, timeout=60, cwd=tmp_path,
            env={**os.environ, "PATH": f"{tools}:{os.environ['PATH']}",
                 "STAND_IN_LOG": str(log), **environment})
        return result.returncode, result.stderr, log.read_text() if log.exists() else ""
    return step


@pytest.mark.parametrize("identity, expected", [
    ("-", "codesign --force --sign - --timestamp=none lib.dylib"),
    ("Developer ID Application: Vellquarn (VQTEAM1234)",
     "codesign --force --options runtime --timestamp --sign Developer ID Application: "
     "Vellquarn (VQTEAM1234) lib.dylib"),
], ids=["ad hoc", "developer id"])
def test_only_a_developer_id_signature_takes_the_hardened_runtime(mac, identity, expected):
    assert mac("sign_code", identity, "lib.dylib") == (0, "", expected + "\n")


def notary_answer(status):
    # notarytool submit --output-format json, as it answers after --wait
    return json.dumps({"id": "2efe2717-52ef-43a5-96dc-0797e4ca1041", "status": status,
                       "message": "Processing complete"})


@pytest.mark.parametrize("output, exit_status, reason", [
    (notary_answer("Invalid"), 0, "notarization Invalid (submission "
                                  "2efe2717-52ef-43a5-96dc-0797e4ca1041)"),
    (notary_answer("Rejected"), 0, "notarization Rejected"),
    ("Conducting pre-submission checks...\n" + notary_answer("Invalid"), 0,
     "notarization Invalid"),
    ("not json", 0, "notarization without a status (submission without an id)"),
    ("Error: HTTP status code: 401", 1, "notarytool submit failed: Error: HTTP status code: 401"),
], ids=["invalid", "rejected", "text before the json", "no json", "submit fails"])
def test_notarization_fails_unless_accepted(mac, output, exit_status, reason):
    status, errors, log = mac("notarize", "Vellquarn.zip", "profile", NOTARY_OUTPUT=output,
                              NOTARY_EXIT=str(exit_status))
    assert status == 1
    assert errors.startswith(f"bundle.sh: Vellquarn.zip: {reason}")
    if "2efe2717" in output and exit_status == 0:
        assert "the log of submission 2efe2717-52ef-43a5-96dc-0797e4ca1041" in errors
        assert "xcrun notarytool log 2efe2717-52ef-43a5-96dc-0797e4ca1041 --keychain-profile " \
               "profile" in log


def test_accepted_notarization_passes(mac):
    status, errors, log = mac("notarize", "Vellquarn.zip", "profile",
                              NOTARY_OUTPUT=notary_answer("Accepted"))
    assert (status, errors) == (0, "")
    assert log == "xcrun notarytool submit Vellquarn.zip --keychain-profile profile --wait " \
                  "--output-format json\n"


def app_folder(tmp_path):
    app = tmp_path / "out" / "Vellquarn.app"
    (app / "Contents").mkdir(parents=True)
    (app / "Contents" / "Info.plist").write_text("plist")
    return app


def test_disk_image_holds_the_app_and_a_link_to_applications_after_busy_tries(mac, tmp_path):
    app = app_folder(tmp_path)
    image = tmp_path / "out" / "Vellquarn-1.0.0.dmg"
    status, errors, log = mac("make_disk_image", app, image, HDIUTIL_FAILURES="2")
    assert status == 0 and image.exists()
    assert errors.count("hdiutil: create failed - Resource busy") == 2
    assert "trying again" in errors
    assert log.splitlines() == ["sleep 5", "sleep 10", ".", "./Applications", "./Vellquarn.app",
                                "./Vellquarn.app/Contents", "./Vellquarn.app/Contents/Info.plist",
                                "/Applications"]
    assert not (tmp_path / "out" / "disk-image").exists()


def test_disk_image_gives_up_after_five_tries(mac, tmp_path):
    status, errors, _ = mac("make_disk_image", app_folder(tmp_path), tmp_path / "out" / "V.dmg",
                            HDIUTIL_FAILURES="99")
    assert status == 1
    assert errors.count("Resource busy") == 5
    assert errors.splitlines()[-1] == \
        f"bundle.sh: {tmp_path / 'out' / 'V.dmg'}: hdiutil create failed 5 times"
