#!/usr/bin/env python3
"""Text through the desktop portal's remote desktop on GNOME (inside tests/wayland/session.sh with
QV_WAYLAND_DESKTOP=gnome): the screen helper shares the monitor with control (a person,
tests/wayland/gnome_person.py, answers our consent alert and GNOME's dialog), then carries out one
text of 128 characters at a time, handed to it as the event lines QVCore sends; the time from the
first line to its "INPUT 1" (every event taken by the portal and the compositor), median of 7.
The same two texts as text_bench.cpp. Prints "NAME MS". Usage: gnome_text.py BUILD_DIR SOURCE_DIR"""
import os
import queue
import statistics
import subprocess
import sys
import threading
import time

build, source = sys.argv[1], sys.argv[2]
env = dict(os.environ, NO_AT_BRIDGE='1', LANG='C.UTF-8')
receiver = subprocess.Popen([build + '/tests/wayland/wayland_recorder', 'qv-receiver', '--fullscreen',
                             '--text'], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
time.sleep(1)
person = subprocess.Popen(['/usr/bin/python3', source + '/tests/wayland/gnome_person.py'],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
assert person.stdout.readline().strip() == 'ready'


def act(command):
    person.stdin.write(command + '\n')
    person.stdin.flush()
    assert person.stdout.readline().strip() == 'done', command


host = subprocess.Popen([build + '/Quorvane.app/Contents/MacOS/QVScreen', 'host', 'manual'],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                        env=env)
time.sleep(1.5)
act('click 797 453')  # "Consenti controllo"
time.sleep(2)
act('click 829 432')  # "Allow remote interaction"
time.sleep(0.5)
act('click 852 232')  # "Share"
answers = queue.Queue()


def read():
    while True:
        line = host.stdout.readline()
        if not line:
            answers.put(None)
            return
        if line.startswith(b'J '):
            host.stdout.read(int(line[2:]))
        else:
            answers.put(line.decode().strip())


threading.Thread(target=read, daemon=True).start()
assert answers.get(timeout=15) == 'PORTAL'
assert answers.get(timeout=10).startswith('READY ')
act('click 640 360')  # the receiver has the keyboard


def repeat_to(pattern, chars):
    return ''.join(pattern[i % len(pattern)] for i in range(chars))


def once(text):
    lines = ''.join('I T %d\n' % ord(c) for c in text) + 'I .\n'
    start = time.perf_counter()
    host.stdin.write(lines.encode())
    host.stdin.flush()
    answer = answers.get(timeout=30)
    assert answer == 'INPUT 1', answer
    return (time.perf_counter() - start) * 1e3


for name, pattern in (('portal_ascii', 'Quorvane assistenza remota '),
                      ('portal_accented', 'àèéìòù È perché così già più 😀👍🎉🙂 ')):
    text = repeat_to(pattern, 128)
    once('a')
    times = []
    for _ in range(7):
        times.append(once(text))
        once('a')
    print(name, '%.2f' % statistics.median(times), flush=True)
host.kill()
receiver.kill()
person.kill()
