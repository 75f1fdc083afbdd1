#!/usr/bin/env python3
"""Writes the seed corpus of bridge_link_route_fuzz (tests/fuzz/bridge_link_route_fuzz): request
sequences that reach every answer of Link::route, so that the fuzzer starts from whole shares.

One request is: op, body length, time step (x 40 ms), body. The low four bits of op pick the path
(index modulo 14 into the target's table); 0x30 approves the claim first; 0x80 replaces the body
with the PIN (with 0x40) or with the frame number, a space and the body; 0x10 alone sends a key
one character off. The first /claim goes out without a key and is refused; every later PC
request carries the key of the claim, every phone request the phone's token.

Usage: link_route_seeds.py [DIR] (default: the corpus folder beside the other corpora).
"""
import os
import sys

PATHS = ["/status", "/claim", "/start", "/manual", "/frame", "/stop",
         "/pair", "/next", "/seen", "/input", "/leave", "/commands", "/applied", "/end"]
PIN, FRAME_NUMBER, APPROVE, WRONG_KEY = 0xC0, 0x80, 0x30, 0x10
JPEG = b"\xff\xd8\x00\xff\xd9"


def req(path, body=b"", dt=0, flags=0):
    if isinstance(body, str):
        body = body.encode()
    assert len(body) < 256 and 0 <= dt < 256
    return bytes([PATHS.index(path) | flags, len(body), dt]) + body


def paired():
    # The phone pairs with the PIN; a first claim without a key is refused.
    return req("/pair", flags=PIN) + req("/claim", "browser view")


def share(surface, manual):
    form = f"{surface} {'manual' if manual else 'view'}"
    start = "/manual" if manual else "/start"
    return paired() + req("/status") + req("/claim", form) + req("/status") + \
        req(start, surface, flags=APPROVE) + req("/status")


def frame_cycle(n, dt=1):
    # One frame, the phone fetches it, says it has seen it.
    return req("/frame", JPEG, dt) + req("/next") + req("/seen", str(n)) + req("/next", str(n))


def seeds():
    yield "status", req("/status")
    yield "pair_phone", req("/pair", flags=PIN) + req("/next") + req("/leave")
    # Two minutes without pairing: a new PIN, with all its attempts.
    two_minutes = b"".join(req("/status", dt=250) for _ in range(13))
    yield "wrong_pins", b"".join(req("/pair", "00000000") for _ in range(6)) + \
        req("/pair", flags=PIN) + two_minutes + req("/pair", "00000000") + req("/pair", flags=PIN)
    yield "pin_expires", req("/pair") + two_minutes + req("/pair", flags=PIN)
    yield "claim_expires", paired() + req("/claim", "monitor view") + \
        b"".join(req("/status", dt=250) for _ in range(7)) + req("/claim", "monitor view")
    yield "browser_view", share("browser", False) + frame_cycle(1) + frame_cycle(2) + \
        req("/end") + req("/next") + share("browser", False)[len(paired()):] + req("/stop")
    yield "monitor_view", share("monitor", False) + frame_cycle(1) + req("/leave")
    # Each tab input is collected by the PC page and answered with the tab's outcome.
    yield "browser_manual", share("browser", True) + frame_cycle(1) + \
        req("/input", "1 click 10 20", flags=FRAME_NUMBER) + \
        req("/input", "2 1 text ciao") + req("/commands") + req("/commands") + \
        req("/applied", "1 ok") + req("/input", "2 1 text ciao") + req("/commands") + \
        req("/applied", "2 ignored") + req("/input", "3 1 key Enter") + req("/frame", JPEG) + \
        req("/end") + req("/next") + req("/stop")
    yield "monitor_manual", share("monitor", True) + frame_cycle(1) + \
        b"".join(req("/input", f"{s} 1 move {s} {s}") for s in range(1, 5)) + req("/leave")
    # Every request of a live share once more with a key one character off: all refused.
    wrong = b"".join(req(p, b, flags=WRONG_KEY) for p, b in [
        ("/status", ""), ("/claim", "monitor view"), ("/start", "monitor"), ("/frame", JPEG),
        ("/next", ""), ("/seen", "1"), ("/input", "1 1 click 1 1"), ("/stop", ""),
        ("/leave", "")])
    yield "wrong_keys", share("monitor", True) + frame_cycle(1) + wrong + frame_cycle(2)
    yield "silence_ends_share", share("monitor", False) + frame_cycle(1) + req("/next", dt=80) + \
        req("/status")
    yield "heartbeat_lapses", share("browser", True) + frame_cycle(1) + \
        req("/frame", JPEG, dt=40) + req("/frame", JPEG, dt=40) + \
        req("/input", "1 1 click 1 1", dt=10) + req("/status")
    # A long share: hundreds of frames, each fetched, seen and answered with an input.
    long = share("browser", True)
    for n in range(1, 200):
        long += frame_cycle(n) + req("/input", f"{n} {n} move 5 5")
    yield "long_share", long + req("/stop")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else \
        os.path.join(here, "..", "fuzz", "bridge_link_route_fuzz")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        assert len(data) <= 65536, name
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
