"""One demo run in a private namespace: the harness's namespace driver
(harness.namespace), plus photographs of the program's window.

Started by the harness as `unshare -rmn python3 window_driver.py PLAN RESULT`.
The plan's driver option "screenshots" names the folder and the file name prefix.
Each status text the window applies is photographed once it has been shown
for a moment; the photographs taken are listed in <folder>/<prefix>shots.json.
"""

import json
import os
import sys
import time

from harness import namespace
from harness.display import photograph_window
from harness.run import RunPlan
from harness.window_trace import applied_text

# How long a text stays on screen before it is photographed: the spinner
# and the window's new size settle first; downloads show some progress.
SETTLE_S = {"downloading": 1.0, "launching": 0.0}
DEFAULT_SETTLE_S = 0.3
SLUGS = {
    "Waiting for data": "waiting-for-data", "Ожидание данных": "waiting-for-data",
    "Downloading files": "downloading", "Загрузка файлов": "downloading",
    "Updating permissions": "updating-permissions", "Обновление прав": "updating-permissions",
    "Launching": "launching", "Запуск": "launching",
}


class WindowWatch:
    """Photographs each status text the window applies (one watch per run)."""

    def __init__(self, env, folder, prefix):
        self.env = env
        self.folder = folder
        self.prefix = prefix
        self.shots = []

    def __call__(self, lines, process):
        stderr = lines["stderr"]
        seen = 0
        current = None
        taken = set()
        while process.poll() is None:
            while seen < len(stderr):
                text = applied_text(stderr[seen][1])
                seen += 1
                if text is not None:
                    current, since = text, time.monotonic()
            slug = SLUGS.get(current, "status")
            if (current is not None and current not in taken
                    and time.monotonic() - since >= SETTLE_S.get(slug, DEFAULT_SETTLE_S)):
                taken.add(current)
                self._photograph(current, slug, stderr, seen, process)
            time.sleep(0.02)
        self._write_list()

    def _photograph(self, text, slug, stderr, seen, process):
        name = f"{self.prefix}{len(self.shots) + 1}-{slug}.png"
        output = os.path.join(self.folder, name)
        if not photograph_window(self.env, output):
            return
        # A newer text, or the end of the program, while the photograph was
        # taken: it may show something else, so it is not kept.
        changed = any(applied_text(line) is not None for _, line in stderr[seen:])
        if changed or process.poll() is not None:
            os.remove(output)
            return
        self.shots.append({"text": text, "file": name})

    def _write_list(self):
        with open(os.path.join(self.folder, self.prefix + "shots.json"), "w",
                  encoding="utf-8") as stream:
            json.dump(self.shots, stream, ensure_ascii=False)


def main(plan_path, result_path):
    plan = RunPlan.load(plan_path)
    shots = plan.driver_options["screenshots"]
    x_env = {name: plan.env[name] for name in ("DISPLAY", "XAUTHORITY") if name in plan.env}
    x_env["PATH"] = os.environ.get("PATH", "/usr/bin:/bin")
    watch = WindowWatch(x_env, shots["folder"], shots["prefix"])
    namespace.main(plan_path, result_path, watch)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
