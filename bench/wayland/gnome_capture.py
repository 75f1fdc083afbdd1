#!/usr/bin/env python3
"""capture_bench on GNOME's real stream (inside tests/wayland/session.sh with
QV_WAYLAND_DESKTOP=gnome): a full-screen window whose picture changes 30 times a second, the bench
asking for a remote desktop's share, and a person (tests/wayland/gnome_person.py) who answers
GNOME's dialog. Prints the bench's figures. Usage: gnome_capture.py BUILD_DIR SOURCE_DIR"""
import subprocess
import sys
import time

build, source = sys.argv[1], sys.argv[2]
window = subprocess.Popen([build + '/tests/wayland/wayland_recorder', 'qv-desktop', '--fullscreen',
                           '--quadrants', '--animate'], stdin=subprocess.PIPE,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(1)
person = subprocess.Popen(['/usr/bin/python3', source + '/tests/wayland/gnome_person.py'],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
assert person.stdout.readline().strip() == 'ready'
bench = subprocess.Popen([build + '/bench/wayland/wayland_capture_bench', '--remote-desktop'],
                         stdout=subprocess.PIPE, text=True)
time.sleep(2)
for command in ('click 829 432', 'click 852 232'):  # "Allow remote interaction", "Share"
    person.stdin.write(command + '\n')
    person.stdin.flush()
    assert person.stdout.readline().strip() == 'done', command
    time.sleep(0.5)
out, _ = bench.communicate(timeout=120)
sys.stdout.write(out)
window.kill()
person.kill()
sys.exit(bench.returncode)
