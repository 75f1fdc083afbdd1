"""The two-window journey, driven from outside both computers: one agent per computer (agent.py,
in that computer's namespace and D-Bus session) reads and presses what its window shows."""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qvgui import check, finish  # noqa: E402

E = os.environ
HERE = os.path.dirname(os.path.abspath(__file__))
SHOTS = E.get('QV_SHOTS') or E['QV_WORK']
ENTRY = 'Codice o invito del cliente'
CODE = r'\d{4} \d{3} \d{3} \d{3}'
FAILED = 'Invito scaduto, errato o indirizzo non raggiungibile'
WRONG_NOTICE = ('Il codice è stato provato con cifre sbagliate e per sicurezza l’invito non vale '
                'più. Premi «Crea invito» e detta al tecnico il nuovo codice.')
DAMM = [[0, 3, 1, 7, 5, 9, 8, 6, 4, 2], [7, 0, 9, 2, 1, 5, 4, 8, 6, 3], [4, 2, 0, 6, 8, 7, 1, 3, 5, 9],
        [1, 7, 5, 0, 9, 8, 3, 4, 2, 6], [6, 1, 2, 3, 0, 4, 5, 9, 7, 8], [3, 6, 7, 4, 2, 0, 9, 5, 8, 1],
        [5, 8, 6, 9, 7, 2, 0, 1, 3, 4], [8, 9, 4, 5, 3, 6, 2, 0, 1, 7], [9, 4, 3, 8, 6, 1, 7, 2, 0, 5],
        [2, 5, 8, 1, 4, 3, 6, 7, 9, 0]]


class OldCustomer:
    """The QVCore the harness started in the relay's namespace, driven through its front-end
    fifo: one line written, the status line it answers read from its output file."""

    def __init__(self):
        self.out = E['QV_OLD_OUT']
        self.fifo = open(E['QV_OLD_IN'], 'w')

    def say(self, line, deadline=10):
        with open(self.out) as f:
            count = len(f.readlines())
        self.fifo.write(line + '\n')
        self.fifo.flush()
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            with open(self.out) as f:
                lines = f.readlines()
            if len(lines) > count:
                return lines[count].rstrip('\n')
            time.sleep(0.05)
        return '\t\t'


def wrong_code(code):
    """The code with the same room and another secret, its check digit right."""
    digits = code.replace(' ', '')
    twelve = digits[:4] + f'{(int(digits[4:12]) + 1) % 10 ** 8:08d}'
    check_digit = 0
    for c in twelve:
        check_digit = DAMM[check_digit][int(c)]
    wrong = twelve + str(check_digit)
    return f'{wrong[:4]} {wrong[4:7]} {wrong[7:10]} {wrong[10:]}'


def link(host, down):
    """Every packet in or out of HOST's namespace (but its loopback's) dropped, or let through."""
    ns = ['ip', 'netns', 'exec', E['QV_NS_' + host], 'nft']
    if not down:
        subprocess.run(ns + ['delete', 'table', 'inet', 'qvcut'], check=True, timeout=10)
        return
    for rule in (['add', 'table', 'inet', 'qvcut'],
                 ['add', 'chain', 'inet', 'qvcut', 'in',
                  '{ type filter hook input priority -10; policy drop; }'],
                 ['add', 'chain', 'inet', 'qvcut', 'out',
                  '{ type filter hook output priority -10; policy drop; }'],
                 ['add', 'rule', 'inet', 'qvcut', 'in', 'iif', 'lo', 'accept'],
                 ['add', 'rule', 'inet', 'qvcut', 'out', 'oif', 'lo', 'accept']):
        subprocess.run(ns + rule, check=True, timeout=10)


class Agent:
    def __init__(self, host):
        self.host = host
        self.ns, self.display = E['QV_NS_' + host], E['QV_DISPLAY_' + host]
        env = ['env', f"DISPLAY={self.display}", f"HOME={E['QV_HOME_' + host]}",
               f"QUORVANE_RELAY={E['QV_RELAY']}", 'LANG=C.UTF-8']
        self.proc = subprocess.Popen(
            ['ip', 'netns', 'exec', self.ns] + env +
            ['dbus-run-session', '--', '/usr/bin/python3', os.path.join(HERE, 'agent.py'),
             E['QV_APP']], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=open(os.path.join(E['QV_WORK'], f'agent-{host}.log'), 'w'), text=True)
        self.started = self.answer()

    def answer(self):
        # The session's accessibility services write to the same output: answers are the JSON
        # lines.
        for line in self.proc.stdout:
            if line.startswith('{'):
                return json.loads(line)
        return {'ok': False, 'error': 'agent ended'}

    def __call__(self, op, **kw):
        kw['op'] = op
        self.proc.stdin.write(json.dumps(kw) + '\n')
        self.proc.stdin.flush()
        return self.answer()

    def text(self, name, match, deadline=20):
        return self('wait_text', name=name, match=match, deadline=deadline).get('text', '')

    def shot(self, label):
        time.sleep(0.4)  # the theme's transitions (a button made insensitive fades) settle
        subprocess.run(['ip', 'netns', 'exec', self.ns, 'env', f'DISPLAY={self.display}', 'import',
                        '-window', 'root', os.path.join(SHOTS, label + '.png')], timeout=30)
        return os.path.join(SHOTS, label + '.png')

    def xdotool(self, *args):
        return subprocess.run(['ip', 'netns', 'exec', self.ns, 'env', f'DISPLAY={self.display}',
                               'xdotool'] + list(args), capture_output=True, text=True,
                              timeout=30).stdout

    def copy(self, text):
        """A program on this computer's display copies `text` (xclip stays as its owner)."""
        subprocess.run(['ip', 'netns', 'exec', self.ns, 'env', f'DISPLAY={self.display}', 'sh',
                        '-c', 'printf %s "$0" | xclip -selection clipboard -i >/dev/null 2>&1',
                        text], timeout=30)

    def pasted(self, text, deadline=10):
        """Whether a program on this display pastes `text` within `deadline` seconds."""
        end = time.time() + deadline
        while time.time() < end:
            got = subprocess.run(['ip', 'netns', 'exec', self.ns, 'env',
                                  f'DISPLAY={self.display}', 'xclip', '-selection', 'clipboard',
                                  '-o'], capture_output=True, timeout=30).stdout
            if got == text.encode():
                return True
            time.sleep(0.2)
        return False

    def end(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def pixel(png, x, y):
    out = subprocess.run(['/usr/bin/convert', png, '-format',
                          f'%[fx:int(255*p{{{x},{y}}}.r)],%[fx:int(255*p{{{x},{y}}}.g)],'
                          f'%[fx:int(255*p{{{x},{y}}}.b)]', 'info:'],
                         capture_output=True, text=True).stdout
    return tuple(int(v) for v in out.split(','))


def near(a, b):
    return all(abs(p - q) <= 40 for p, q in zip(a, b))


def geometry(b, wid):
    geo = dict(kv.split('=') for kv in b.xdotool('getwindowgeometry', '--shell', wid).split())
    return tuple(int(geo[k]) for k in ('X', 'Y', 'WIDTH', 'HEIGHT'))


def viewer_shows_customer(b):
    wid = b.xdotool('search', '--sync', '--onlyvisible', '--name', 'Quorvane · Sola visione').split()
    if not check('the viewer window opens', True, bool(wid)):
        return
    x, y, w, h = geometry(b, wid[0])
    # The technician's window and its buttons stay in sight: the viewer is beside it.
    app = b.xdotool('search', '--onlyvisible', '--name', '^Quorvane$').split()
    ax, ay, aw, ah = geometry(b, app[0]) if app else (0, 0, 0, 0)
    check('the viewer keeps clear of the technician window', True,
          bool(app) and (x >= ax + aw or x + w <= ax or y >= ay + ah or y + h <= ay))
    print(f'  window {aw}x{ah}+{ax}+{ay}, viewer {w}x{h}+{x}+{y}')
    scale = min(w / 1600, h / 1000)
    fx, fy = (w - 1600 * scale) / 2, (h - 1000 * scale) / 2
    time.sleep(0.8)  # a frame or two more: the settled picture
    shot = b.shot('viewer')
    ok = True
    # One point per quadrant of the customer's picture, away from the customer's own window
    # (top left) and the helper's status window (bottom left), which the picture shows too.
    for px, py, want in ((730, 100, (230, 30, 30)), (1200, 250, (30, 200, 30)),
                         (650, 750, (30, 30, 230)), (1200, 750, (240, 240, 240))):
        got = pixel(shot, int(x + fx + px * scale), int(y + fy + py * scale))
        if not near(got, want):
            ok = False
            print(f'  viewer at {px},{py}: {got}, want {want}')
    check("the viewer shows the customer's picture", True, ok)


def journey(a, b):
    check('customer window up', True, a.started.get('ok'))
    check('technician window up', True, b.started.get('ok'))
    with open('/etc/os-release') as f:
        release = f.read()
    version = re.search(r'^VERSION_ID="?([^"\n]*)', release, re.M).group(1)
    system = re.search(r'^NAME="?([^"\n]*)', release, re.M).group(1) + ' ' + version

    # The customer creates a code; the technician types it with one digit of its secret changed
    # (the check digit made right again, so that it is tried for real): the offer is spent.
    a('page', name='Ricevi assistenza')
    a('press', name='Crea invito')
    code = a.text('Codice', CODE)
    check('the customer window shows a code', True, bool(re.fullmatch(CODE, code)))
    b('page', name='Assisti un cliente')
    b('type', name=ENTRY, text=wrong_code(code))
    b('press', name='Collegati')
    check("the customer is told of the wrong code", WRONG_NOTICE,
          a.text('Avviso cliente', re.escape(WRONG_NOTICE), 30))
    check('with the status of QVCore', 'Codice errato · crea un nuovo invito', a.text('Stato', '.+'))
    check('the code is gone', '', a.text('Codice', ''))
    check('the technician sees the attempt fail', FAILED, b.text('Stato', re.escape(FAILED), 30))
    check('a new invite can be made at once', True, a('sensitive', name='Crea invito').get('value'))
    a.shot('customer-wrong-code')

    # A new code, read out and typed by the technician over two lines.
    a('press', name='Crea invito')
    code = a.text('Codice', CODE)
    check('the customer window shows a new code', True, bool(re.fullmatch(CODE, code)))
    invite = a.text('Invito', r'QVR-.+')
    check('with its long form', True, invite.startswith('QVR-' + E['QV_RELAY'] + '-'))
    check('only the end of the offer can work now', [False, True], [
        a('sensitive', name='Crea invito').get('value'), a('sensitive', name='Termina').get('value')])
    a.shot('customer-code')
    b('type', name=ENTRY, text=code[:8] + '\n' + code[9:])
    b.shot('technician-code-typed')
    b('press', name='Collegati')
    for host, agent in (('customer', a), ('technician', b)):
        check(f'{host} in session', 'Relay principale · sessione cifrata di 15 minuti',
              agent.text('Stato', 'Relay principale · sessione cifrata di 15 minuti', 30))
    check('the summary button can work', True, b('sensitive', name='Riepilogo di sistema').get('value'))
    a.shot('customer-connected')
    b.shot('technician-connected')

    # The link check names the customer's real system.
    b('press', name='Verifica collegamento')
    check("the link check names the customer's system",
          f'Collegamento verificato · l’altro computer risponde ({system})',
          b.text('Esito', r'Collegamento verificato.*', 30))
    b.shot('technician-check')

    # The technician's link goes away for 10 s: both windows say so, then the session goes on.
    link('B', down=True)
    for host, agent in (('customer', a), ('technician', b)):
        told = agent.text('Stato', r'Connessione persa · riconnessione… [0-9]+ s', 15)
        check(f'{host} told of the lost link', True, told.startswith('Connessione persa'))
    a.shot('customer-reconnecting')
    b.shot('technician-reconnecting')
    link('B', down=False)
    # Back to what each showed before: the session's route, and the technician's stored result.
    check('customer back in session', 'Relay principale · sessione cifrata di 15 minuti',
          a.text('Stato', 'Relay principale · sessione cifrata di 15 minuti', 20))
    # The stored result stays below the buttons; the status names the session, never raw words.
    check('technician back in session', 'Relay principale · sessione cifrata di 15 minuti',
          b.text('Stato', 'Relay principale · sessione cifrata di 15 minuti', 20))

    # The system summary, consented on the customer's screen.
    b('press', name='Riepilogo di sistema')
    check('the technician waits', 'Richiesta inviata · in attesa del cliente…',
          b.text('Esito', r'Richiesta inviata · in attesa del cliente…', 10))
    check("the customer's consent dialog appears", True,
          a('shown', name='Condividi', deadline=30).get('ok'))
    a.shot('customer-consent')
    check("the customer's consent dialog is answered", True,
          a('press', name='Condividi', anywhere=True, deadline=30).get('ok'))
    cpus = os.cpu_count()
    summary = b.text('Esito', r'Riepilogo di sistema del cliente:\n.*', 40)
    check('the summary shows in the technician window', True,
          summary.startswith('Riepilogo di sistema del cliente:\n'))
    check('with the customer system and CPUs', True,
          f':\n{system}\n' in summary and f'\n{cpus} CPU\n' in summary)
    print('  summary shown: ' + summary.replace('\n', ' | '))
    check('with its result shown, the requests can work again', True,
          b('sensitive', name='Guarda lo schermo').get('value'))
    b.shot('technician-summary')

    # A file from the technician: chosen in the window's file chooser, accepted by the customer in
    # the consent dialog, saved in the customer's download folder with its bytes.
    payload = os.urandom(3_000_000)
    source = os.path.join(E['QV_HOME_B'], 'driver-stampante.zip')
    with open(source, 'wb') as f:
        f.write(payload)
    b('press', name='Invia un file…')
    chooser = b.xdotool('search', '--sync', '--onlyvisible', '--name', 'Scegli i file da inviare')
    check('the file chooser opens', True, bool(chooser.strip()))
    b.xdotool('windowfocus', '--sync', chooser.split()[0] if chooser.split() else '0')
    # Control+L opens the chooser's location entry (typing "/" opens it too, but swallows the
    # next letter while it appears).
    b.xdotool('key', 'ctrl+l')
    time.sleep(0.5)
    b.xdotool('type', '--delay', '20', source)
    time.sleep(0.5)
    b.shot('technician-file-chooser')
    b.xdotool('key', 'Return')
    check("the customer is asked about the file", True,
          a('shown', name='Accetta', deadline=30).get('ok'))
    a.shot('customer-file-offer')
    check("the customer accepts the file", True,
          a('press', name='Accetta', anywhere=True, deadline=30).get('ok'))
    check('the customer window tells where it went',
          'File «driver-stampante.zip» salvato come «driver-stampante.zip»',
          a.text('Trasferimento', r'File «driver-stampante.zip» salvato.*', 30))
    check('the technician window tells it arrived', 'File «driver-stampante.zip» consegnato',
          b.text('Trasferimento', r'File «driver-stampante.zip» consegnato', 30))
    check("the customer can open the folder", True,
          a('shown', name='Apri cartella', deadline=10).get('ok'))
    saved = os.path.join(E['QV_HOME_A'], 'Downloads', 'driver-stampante.zip')
    with open(saved, 'rb') as f:
        check('the file arrived byte for byte', True, f.read() == payload)
    a.shot('customer-file-saved')
    b.shot('technician-file-sent')

    # View the screen: the customer consents and its only monitor is shared without a picker; the
    # viewer shows its picture.
    b('press', name='Guarda lo schermo')
    check('customer consents to the view', True,
          a('press', name='Condividi', anywhere=True, deadline=30).get('ok'))
    check('technician sees the desktop', True, bool(
        re.fullmatch(r'Desktop remoto · sola visione · [1-9]\d* immagin[ei] · 0 input',
                     b.text('Stato desktop', r'Desktop remoto · sola visione · [1-9]\d* immagin[ei] · 0 input', 30))))
    check('only its end and the disconnection can work now', [False, True, True], [
        b('sensitive', name='Riepilogo di sistema').get('value'),
        b('sensitive', name='Termina desktop').get('value'),
        b('sensitive', name='Disconnetti').get('value')])
    viewer_shows_customer(b)
    b('press', name='Termina desktop')
    check('the desktop session ends', 'Desktop terminato localmente',
          b.text('Stato', 'Desktop terminato localmente', 20))

    # Control with the shared clipboard: the customer ticks «Condividi anche gli appunti» at the
    # consent; texts copied on either desktop are pasted on the other; the customer's switch in
    # the status window stops it, and the technician's window says so.
    b('press', name='Controlla lo schermo')
    check('the consent offers the clipboard', True,
          a('press', name='Condividi anche gli appunti', role='check box', anywhere=True,
            deadline=30).get('ok'))
    a.shot('customer-consent-clipboard')
    check('customer consents to control', True,
          a('press', name='Consenti controllo', anywhere=True, deadline=30).get('ok'))
    check('technician reads the clipboard shared', True, bool(b.text(
        'Stato desktop', r'Desktop remoto · controllo · .* · appunti condivisi', 30)))
    a.copy('Dal cliente · perché l’errore?')
    check('customer to technician', True, b.pasted('Dal cliente · perché l’errore?'))
    b.copy('Dal tecnico: riavvia cups ✓')
    check('technician to customer', True, a.pasted('Dal tecnico: riavvia cups ✓'))
    a.shot('customer-clipboard-shared')
    b.shot('technician-clipboard-shared')
    check('the customer switches it off', True,
          a('press', name='Appunti condivisi', role='check box', anywhere=True).get('ok'))
    check('the technician is told', True, bool(b.text(
        'Stato desktop', r'Desktop remoto · controllo · .* · appunti fermati dal cliente', 20)))
    b.shot('technician-clipboard-stopped')
    b('press', name='Termina desktop')
    check('the controlled desktop ends', 'Desktop terminato localmente',
          b.text('Stato', 'Desktop terminato localmente', 20))

    # Disconnect ends both.
    b('press', name='Disconnetti')
    check('technician disconnected', 'Disconnesso.', b.text('Esito', 'Disconnesso.', 10))
    check('technician session ended', True,
          b.text('Stato', r'Sessione terminata|Collegamento chiuso', 20) != '')
    check('customer session ended', True,
          a.text('Stato', r'Sessione terminata|Collegamento chiuso', 20) != '')
    check('the customer can make a new invite', True, a('sensitive', name='Crea invito').get('value'))
    b.shot('technician-ended')

    # An invite of the first forms, from a QVCore driven as an older front-end drives it: its
    # answers give macOS words whatever the customer runs, and the window names no system.
    old = OldCustomer()
    invite = old.say('peer INVITE').split('\t')[1]
    check('the older customer offers a relay invite of the first forms', True,
          invite.startswith('QV2-'))
    b('type', name=ENTRY, text=invite)
    b('press', name='Collegati')
    check('technician in session (first forms)', 'Relay principale · sessione cifrata di 15 minuti',
          b.text('Stato', 'Relay principale · sessione cifrata di 15 minuti', 30))
    b('press', name='Verifica collegamento')
    check('the link check names no system', 'Collegamento verificato · l’altro computer risponde',
          b.text('Esito', r'Collegamento verificato.*', 30))
    check('nor does the status', 'Relay principale · sessione cifrata di 15 minuti',
          b.text('Stato', r'Relay principale.*|Collegamento verificato.*|READY.*', 10))
    b.shot('technician-check-first-forms')
    b('press', name='Disconnetti')
    check('technician disconnected (first forms)', 'Disconnesso.', b.text('Esito', 'Disconnesso.', 10))
    for host, agent in (('customer', a), ('technician', b)):
        cores = agent('cores').get('value', [])
        check(f'{host} window closes', 0, agent('close', wm_close=E['QV_WM_CLOSE']).get('value'))
        check(f"{host}'s QVCore gone", [], [p for p in cores if os.path.exists(f'/proc/{p}')])


def main():
    os.makedirs(SHOTS, exist_ok=True)
    a, b = Agent('A'), Agent('B')
    try:
        journey(a, b)
    finally:
        a.end()
        b.end()
    finish()


main()
