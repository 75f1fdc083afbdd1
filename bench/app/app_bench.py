"""The desktop app's benchmark, in one run under a private Xvfb and D-Bus session:
  - start to first status: from starting the program until its window shows, through the
    accessibility tree, the first status (the app: the peer status of QVCore's first status
    line; the baseline, a minimal GTK 3 window: its one label); medians of 7 alternating starts;
  - idle CPU: the app with its QVCore, and the baseline beside it, both left alone for 60 s;
    CPU time (user + system, from /proc) as a share of one core.
  app_bench.py BUILD_DIR OUT.md
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pyatspi

BUILD, OUT = sys.argv[1], sys.argv[2]
APP = os.path.join(BUILD, 'Quorvane.app/Contents/MacOS/Quorvane')
MINIMAL = os.path.join(BUILD, 'bench/app/app_minimal_window')
READY = 'Pronto · crea o incolla un invito'
APP_STATUS = (0, 0, 1)  # frame, its box, the peer status label
MINIMAL_LABEL = (0, 0)  # frame, its label
RUNS = 9
IDLE = int(os.environ.get("QV_BENCH_IDLE", 60))
TICK = os.sysconf('SC_CLK_TCK')

r, w = os.pipe()
xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-noreset', '-nolisten', 'tcp', '-screen',
                         '0', '1280x900x24'], pass_fds=(w,), stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
os.close(w)
display = ':' + os.read(r, 64).decode().strip()
home = tempfile.mkdtemp(prefix='qv-bench-app.')
env = dict(os.environ, DISPLAY=display, HOME=home, LANG='C.UTF-8')
env.pop('NO_AT_BRIDGE', None)
pyatspi.Registry.getDesktop(0)  # the accessibility bus is up before the first timing


def label_at(pid, path):
    """The object at `path` (child indexes from the application) of process `pid`, or None."""
    for a in pyatspi.Registry.getDesktop(0):
        if a is None or a.get_process_id() != pid:
            continue
        o = a
        for i in path:
            if o is None or o.childCount <= i:
                return None
            o = o[i]
        return o
    return None


def start(argv, path, text):
    """Starts argv; gives (process, seconds until its label at `path` shows `text`). The label
    is reached by its place in the tree, the same few calls for either window, so the size of a
    window's tree does not weigh on the figure."""
    t0 = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    label = None
    while True:
        if time.monotonic() - t0 > 30:
            raise RuntimeError(f'{argv[0]} showed nothing')
        try:
            label = label or label_at(p.pid, path)
            if (label is not None and label.queryText().getText(0, -1) == text and
                    label.getState().contains(pyatspi.STATE_SHOWING)):
                return p, time.monotonic() - t0
        except Exception:  # not there yet
            label = None
        time.sleep(0.002)


def stop(p):
    p.terminate()  # the app closes QVCore's input on its way out
    p.wait(20)


def children(pid):
    out = subprocess.run(['ps', '-o', 'pid=', '--ppid', str(pid)], capture_output=True, text=True)
    return [int(x) for x in out.stdout.split()]


def cpu(pids):
    total = 0
    for pid in pids:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total


app_times, base_times = [], []
for _ in range(RUNS):
    p, t = start([MINIMAL], MINIMAL_LABEL, 'Pronto')
    base_times.append(t)
    stop(p)
    p, t = start([APP], APP_STATUS, READY)
    app_times.append(t)
    stop(p)

app, _ = start([APP], APP_STATUS, READY)
base, _ = start([MINIMAL], MINIMAL_LABEL, 'Pronto')
time.sleep(2)  # past start-up
app_pids = [app.pid] + children(app.pid)
c0, b0, t0 = cpu(app_pids), cpu([base.pid]), time.monotonic()
time.sleep(IDLE)
c1, b1, t1 = cpu(app_pids), cpu([base.pid]), time.monotonic()
stop(app)
stop(base)
xvfb.terminate()
xvfb.wait(10)
shutil.rmtree(home, ignore_errors=True)

app_cpu = 100 * (c1 - c0) / TICK / (t1 - t0)
base_cpu = 100 * (b1 - b0) / TICK / (t1 - t0)
app_start, base_start = statistics.median(app_times), statistics.median(base_times)
lines = [
    '## Desktop app (`bench/app`)',
    '',
    'One run under a private Xvfb and D-Bus session. Start to first status: from starting the',
    'program until its window shows its first status through the accessibility tree (the app: the',
    'peer status of its QVCore\'s first status line; the baseline: a minimal GTK 3 window with one',
    f'label); medians of {RUNS} alternating starts. Idle CPU: the app with its QVCore and the',
    f'baseline beside it, left alone for {IDLE} s; user + system CPU time as a share of one core.',
    '',
    '| measure | app | minimal GTK window | ratio |',
    '|---|---|---|---|',
    f'| start to first status (median) | {app_start * 1000:.0f} ms | {base_start * 1000:.0f} ms | '
    f'{app_start / base_start:.2f} |',
    f'| idle CPU over {IDLE} s (app with QVCore) | {app_cpu:.2f} % of a core | {base_cpu:.2f} % | — |',
    '',
    f'Targets: start at most 1.5 times the baseline; idle CPU at most 0.5 % of a core.',
]
with open(OUT, 'w') as f:
    f.write('\n'.join(lines) + '\n')
print('\n'.join(lines))
print('start times app (ms):', [round(t * 1000) for t in app_times])
print('start times baseline (ms):', [round(t * 1000) for t in base_times])
