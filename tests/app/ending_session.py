#!/usr/bin/env python3
"""A session program standing in for QVCore beside the window, for the test of a session's end: it
answers each line of the front-end protocol with one status line (all seven fields) and runs a
session of the second forms that is two minutes from its end. "peer CODE" offers a code that a
technician takes at the next line; "peer JOIN …" meets a customer at the next line. "peer
EXTEND" makes the session 15 minutes longer on the customer's side; on the technician's it asks
the customer, who agrees two seconds later. "peer STOP" ends it. Reads standard input until it
ends."""
import sys
import time

BRIDGE = '12345678 false 0 0 '
CODE = ('4821 390 116 752 QVR-127.0.0.1:39390-00112233445566778899aabbccddeeff-'
        + '0123456789abcdef' * 4)
SESSION = 'Relay principale · sessione cifrata di 15 minuti'
LEFT = 118  # seconds at the session's start


def main():
    role = None        # 'customer' or 'technician'
    phase = 'ready'    # ready, offered, connecting, session, ended
    begun = asked_at = None
    used = 0
    for raw in sys.stdin:
        command = raw.rstrip('\n')
        now = time.monotonic()
        answer_code = None
        if command == 'peer CODE' and phase in ('ready', 'ended'):
            role, phase = 'customer', 'offered'
        elif command.startswith('peer JOIN ') and phase in ('ready', 'ended'):
            role, phase = 'technician', 'connecting'
        elif command == 'peer STOP':
            phase = 'ended'
        elif command == 'peer EXTEND' and phase == 'session':
            left = LEFT + 900 * used - (now - begun)
            if used >= 3 or not 5 < left <= 120:
                answer_code = 'REFUSED INVALID'
            elif role == 'customer':
                used += 1
                asked_at = None
            elif asked_at is None:
                asked_at = now
        elif phase in ('offered', 'connecting'):
            phase, begun = 'session', now
        if role == 'technician' and asked_at is not None and now - asked_at >= 2:
            used += 1
            asked_at = None

        invite, session = '', ''
        if answer_code:
            status, code = 'Controlla invito e sessione · INVALID', answer_code
        elif phase == 'offered':
            invite, status, code = CODE, 'Invito valido 3 minuti · condividilo solo con il tecnico', 'OFFERED'
        elif phase == 'connecting':
            status, code = 'Connessione in corso…', 'CONNECTING'
        elif phase == 'session':
            left = max(0, int(LEFT + 900 * used - (now - begun) + 0.999))
            status, code = SESSION, 'SESSION'
            session = f'{left} {used} 3' + (' ASKED' if asked_at is not None else '')
        elif phase == 'ended':
            status, code = 'Sessione terminata', 'ENDED'
        else:
            status, code = 'Pronto · crea o incolla un invito', 'READY'
        sys.stdout.write('\t'.join([BRIDGE, invite, status, code, '', '', session]) + '\n')
        sys.stdout.flush()


main()
