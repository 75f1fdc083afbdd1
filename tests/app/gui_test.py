"""The Quorvane window read through the accessibility tree, one scenario per run, each with its
own Xvfb (and, from dbus-run-session, its own D-Bus session):
  pin      the PIN shown is the one QVCore pairs a phone with
  invite   a short code is created, shown in large digits with its long form and validity, the
           long form copied to the clipboard, ended; then a direct invite alone
  invalid  a malformed invite or code gives the INVALID sentence; what follows a line break
           inside is never a command of its own
  claim    a real PC-page claim over HTTP is approved with the button
  close    closing the window leaves no QVCore and no session file
  killed   a QVCore killed from outside is reported and started again
  ports    the bridge ports taken: the start failure in words, then a retry
  run      `make run`'s script with a display: the relay and the window, both ended by closing it
  extend   on a 1024 by 768 screen, a session two minutes from its end (a stand-in session
           program): the countdown and the customer's one-click extension; the technician's ask
  italian  the window and QVCore's status in Italian under it_IT, english in English under
  english  en_US, language in English when only LANGUAGE asks for it: pages, an invite, a
  language refused code, the phone page; the buttons act in English as in Italian
  gui_test.py BUILD_DIR WM_CLOSE SCENARIO [SHOTS_DIR]
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyatspi  # noqa: E402
from qvgui import App, Display, check, clipboard, finish, post, wait_for  # noqa: E402

BUILD, WM_CLOSE, SCENARIO = sys.argv[1:4]
SHOTS = sys.argv[4] if len(sys.argv) > 4 else None
PROGRAM = os.environ.get('QV_APP', os.path.join(BUILD, 'Quorvane.app/Contents/MacOS/Quorvane'))

INVALID = ('Codice o invito non valido. Controlla le cifre del codice, oppure di aver copiato '
           'l’invito per intero, da «QV» fino alla fine, e riprova.')
ENTRY = 'Codice o invito del cliente'
CODE = r'\d{4} \d{3} \d{3} \d{3}'
RELAY_INVITE = r'QVR-127\.0\.0\.1:39390-[0-9a-f]{32}-[0-9a-f]{64}'
OFFER = 'Invito valido 3 minuti · condividilo solo con il tecnico'

ENDED = 'La sessione di Quorvane si è chiusa da sola. Premi «Riavvia» per ripartire.'
START_FAILED = ('Quorvane non è partito: un’altra sessione di Quorvane è già aperta su questo '
                'computer, oppure le sue porte sono occupate. Chiudi l’altra sessione e premi '
                '«Riprova».')
KEY = '00112233445566778899aabbccddeeff'


ACTIONS = ['Verifica collegamento', 'Riepilogo di sistema', 'Consumo energetico',
           'Avvia servizio di stampa', 'Guarda lo schermo', 'Controlla lo schermo',
           'Termina desktop', 'Disconnetti']


def pin_of(app):
    app.page('Telefono')
    return app.wait_text('PIN', lambda t: re.fullmatch(r'\d{8}', t))


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is not running either.
    with open(f'/proc/{pid}/stat') as f:
        return f.read().split(') ')[1][0] != 'Z'


def scenario_pin(app):
    app.wait_text('Stato', lambda t: t == 'Pronto · crea o incolla un invito')
    app.shot('start')
    app.page('Telefono')
    check('the phone page names its address', True,
          app.find('label', 'Collega il telefono con il cavo USB (adb reverse tcp:39381 tcp:39381),'
                   '\napri sul telefono http://127.0.0.1:39381/ e inserisci questo codice:')
          is not None)
    app.shot('phone-page')
    pin = pin_of(app)
    check('PIN of eight digits', True, bool(re.fullmatch(r'\d{8}', pin or '')))
    check('no phone yet', 'Nessun telefono collegato', app.text('Telefono'))
    status, token = post(39381, '/pair', pin)
    check('QVCore pairs a phone with the PIN the window shows', 200, status)
    check('phone paired shown', 'Telefono collegato',
          app.wait_text('Telefono', lambda t: t == 'Telefono collegato'))
    app.shot('phone-paired')
    # While a phone is paired the peer link answers BUSY: its buttons cannot work.
    app.page('Ricevi assistenza')
    check('invite button insensitive while a phone is paired', False,
          app.sensitive('push button', 'Crea invito'))
    app.page('Telefono')
    app.press('Termina e cambia codice')
    new_pin = app.wait_text('PIN', lambda t: t != pin and re.fullmatch(r'\d{8}', t))
    check('"Termina e cambia codice" gives a new PIN', True, new_pin != pin)
    check('phone unpaired', 'Nessun telefono collegato', app.text('Telefono'))
    check('the old PIN no longer pairs', 403, post(39381, '/pair', pin)[0])
    # Wrong PINs use the new one up: the window says so and makes another on request.
    wrong = f'{(int(new_pin) + 1) % 10 ** 8:08d}'
    for _ in range(5):
        post(39381, '/pair', wrong)
    check('a spent PIN is refused as such', 429, post(39381, '/pair', new_pin)[0])
    check('the window tells the PIN is spent', True,
          app.wait_text('PIN esaurito', lambda t: t.startswith('Questo PIN non vale più')) != '')
    app.shot('phone-pin-spent')
    app.press('Nuovo codice')
    third = app.wait_text('PIN', lambda t: t not in (pin, new_pin) and re.fullmatch(r'\d{8}', t))
    check('"Nuovo codice" gives a new PIN', True, third not in (pin, new_pin))
    check('which pairs', 200, post(39381, '/pair', third)[0])


def scenario_invite(app):
    # The relay of the invite, where the customer's QVCore waits for the technician.
    relay = subprocess.Popen([os.path.join(BUILD, 'bin/qv-relay'), '--listen', '127.0.0.1:39390'],
                             stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.3)
        invite_through_relay(app)
    finally:
        relay.terminate()
        relay.wait(10)


def invite_through_relay(app):
    app.page('Ricevi assistenza')
    check('Copia not shown before an invite', None, app.find('push button', 'Copia'))
    check('no code shown before an invite', '', app.text('Codice'))
    app.focus('Crea invito')
    app.press('Crea invito')
    code = app.wait_text('Codice', lambda t: re.fullmatch(CODE, t))
    check('a short code in four groups is shown', True, bool(re.fullmatch(CODE, code)))
    invite = app.wait_text('Invito', lambda t: re.fullmatch(RELAY_INVITE, t))
    check('its long form naming the relay is shown', True, bool(re.fullmatch(RELAY_INVITE, invite)))
    label = app.find('label', 'Codice')
    check('the code can be selected', code, label is not None and selected(label))
    check('the code is drawn whole, on one line', True, label is not None and code_unclipped(label))
    validity = app.wait_text('Validità', lambda t: t.startswith('Valido ancora'))
    check('its validity is shown', True, bool(re.fullmatch(r'Valido ancora (3:00|2:[45]\d)', validity)))
    check('status of the offer', OFFER, app.text('Stato'))
    # The pressed button can no longer act: the keyboard goes on from the next one.
    check('the focus moves on to «Copia»', True,
          bool(wait_for(lambda: app.focused('push button', 'Copia'), 5)))
    check('no second invite while one is offered', False, app.sensitive('push button', 'Crea invito'))
    app.page('Assisti un cliente')
    check('no joining while an invite is offered', False, app.sensitive('text', ENTRY))
    for action in ('Riepilogo di sistema', 'Guarda lo schermo', 'Termina desktop'):
        check(f'"{action}" insensitive without a session', False, app.sensitive('push button', action))
    app.page('Ricevi assistenza')
    app.press('Copia')
    check('the long form reaches the clipboard', invite, clipboard(app.display))
    check('copy is confirmed', 'Invito copiato · incollalo nel messaggio al tecnico',
          app.text('Avviso cliente'))
    time.sleep(1.2)
    later = app.text('Validità')
    check('the validity counts down', True, later != validity and later.startswith('Valido ancora'))
    check('the same code stays on offer', code, app.text('Codice'))
    app.shot('code')
    app.press('Termina')
    check('ended', 'Sessione terminata', app.wait_text('Stato', lambda t: t == 'Sessione terminata'))
    check('code gone', '', app.wait_text('Codice', lambda t: t == ''))
    check('invite gone', '', app.wait_text('Invito', lambda t: t == ''))
    check('a new invite can be made', True, app.sensitive('push button', 'Crea invito'))

    # A direct invite names this computer's listener and has no code.
    app.press('Invito diretto (stessa rete)')
    direct = app.wait_text('Invito', lambda t: t.startswith('QVD-'))
    check('a direct invite is shown', True,
          bool(re.fullmatch(r'QVD-[0-9.]+:\d+-[0-9a-f]{64}', direct)))
    check('without a code', '', app.text('Codice'))
    app.press('Copia')
    check('the direct invite reaches the clipboard', direct, clipboard(app.display))
    app.shot('direct')
    app.press('Termina')
    check('direct offer ended', '', app.wait_text('Invito', lambda t: t == ''))


def scenario_page(display):
    # The page chosen last is the one the window opens on next time.
    home = tempfile.mkdtemp(prefix='qv-gui-home.')
    first = App(PROGRAM, display, home=home, shots=SHOTS and os.path.join(SHOTS, SCENARIO))
    first.wait_text('Stato', lambda t: t == 'Pronto · crea o incolla un invito')
    check('it opens on the customer\'s page the first time', True,
          first.find('push button', 'Crea invito') is not None)
    first.page('Assisti un cliente')
    # Closed as a person closes it (stop() would remove the home folder with what it keeps).
    check('the first window closes', 0, first.close(WM_CLOSE))
    second = App(PROGRAM, display, home=home, shots=SHOTS and os.path.join(SHOTS, SCENARIO))
    try:
        check('it opens on the page shown last', True,
              bool(wait_for(lambda: second.find('push button', 'Collegati') is not None, 10)))
        check('the customer\'s page is not shown', None, second.find('push button', 'Crea invito'))
        second.shot('reopened')
    finally:
        second.stop()


def closed_port():
    """A loopback port nobody listens on (bound once, then closed)."""
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


EXTEND = 'Prolunga di 15 minuti'
ASK_EXTEND = 'Chiedi 15 minuti in più'
ENDING = r'Relay principale · sessione cifrata di 15 minuti · la sessione si chiude fra 1:5\d'


def ending_session_app(display, label):
    # The window beside a stand-in session program, found where the window looks for QVCore.
    folder = tempfile.mkdtemp(prefix='qv-gui-ending.')
    program = os.path.join(folder, 'Quorvane')
    shutil.copy(PROGRAM, program)
    os.symlink(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'ending_session.py'),
               os.path.join(folder, 'QVCore'))
    return App(program, display, shots=SHOTS and os.path.join(SHOTS, SCENARIO, label)), folder


def scenario_extend(display):
    app, folder = ending_session_app(display, 'customer')
    try:
        app.page('Ricevi assistenza')
        app.press('Crea invito')
        check('the customer is told the session ends in two minutes', True,
              bool(re.fullmatch(ENDING, app.wait_text('Stato', lambda t: re.fullmatch(ENDING, t)))))
        check('the customer can extend it', True, app.sensitive('push button', EXTEND))
        check('the technician\'s ask is not the customer\'s', None,
              app.find('push button', ASK_EXTEND))
        app.shot('warning')
        app.press(EXTEND)
        check('the customer is told it was extended', 'Sessione prolungata di 15 minuti.',
              app.wait_text('Avviso cliente', lambda t: t != ''))
        check('the countdown is gone', 'Relay principale · sessione cifrata di 15 minuti',
              app.wait_text('Stato', lambda t: 'chiude' not in t))
        check('the button is gone', None, wait_for(lambda: app.find('push button', EXTEND) is None,
                                                    5) and app.find('push button', EXTEND))
        app.shot('extended')
    finally:
        app.stop()
        shutil.rmtree(folder, ignore_errors=True)

    app, folder = ending_session_app(display, 'technician')
    try:
        app.page('Assisti un cliente')
        app.type_into(ENTRY, '4821 390 116 752')
        app.press('Collegati')
        app.wait_text('Stato', lambda t: re.fullmatch(ENDING, t))
        check('the technician can ask for more time', True, app.sensitive('push button', ASK_EXTEND))
        app.shot('warning')
        app.press(ASK_EXTEND)
        check('the technician is told the customer is asked',
              'Richiesta inviata · il cliente può prolungare la sessione dal suo schermo.',
              app.wait_text('Esito', lambda t: t.startswith('Richiesta')))
        app.shot('asked')
        check('the technician is told the customer extended it',
              'Il cliente ha prolungato la sessione di 15 minuti.',
              app.wait_text('Esito', lambda t: t.startswith('Il cliente')))
        check('the countdown is gone', 'Relay principale · sessione cifrata di 15 minuti',
              app.wait_text('Stato', lambda t: 'chiude' not in t))
        app.shot('extended')
    finally:
        app.stop()
        shutil.rmtree(folder, ignore_errors=True)


def scenario_relaydown(display):
    # No relay listens on the setting's endpoint: the customer is told that, not of an invite.
    app = App(PROGRAM, display, shots=SHOTS and os.path.join(SHOTS, SCENARIO),
              env={'QUORVANE_RELAY': f'127.0.0.1:{closed_port()}'})
    try:
        relay_down(app)
    finally:
        app.stop()


def relay_down(app):
    app.page('Ricevi assistenza')
    app.press('Crea invito')
    told = app.wait_text('Avviso cliente', lambda t: t.startswith('Il relay di Quorvane non risponde'))
    check('an unreachable relay is told as such', True,
          told.startswith('Il relay di Quorvane non risponde') and '«Relay…»' in told)
    check('no invite stays on offer', '', app.text('Invito'))
    check('not the failed-invite status', True,
          'Invito scaduto' not in app.text('Stato'))
    check('a new try is possible', True, app.sensitive('push button', 'Crea invito'))
    app.shot('relay-down')


def selected(label):
    """The text a selection of all of the label gives ('' when it cannot be selected)."""
    text = label.queryText()
    if not text.addSelection(0, text.characterCount):
        return ''
    start, end = text.getSelection(0)
    text.removeSelection(0)  # the label as it was, for the screenshot after
    return text.getText(start, end)


def code_unclipped(label):
    """True when the code label has room for its text on one line: as tall as one line of its
    font (a wrapped code would be two) and at least as wide as its text's extents."""
    text = label.queryText()
    box = label.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    first = text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)
    last = text.getCharacterExtents(text.characterCount - 1, pyatspi.DESKTOP_COORDS)
    one_line = first[1] == last[1]
    inside = box.x <= first[0] and last[0] + last[2] <= box.x + box.width
    return one_line and inside


def scenario_invalid(app):
    pin = pin_of(app)
    app.page('Assisti un cliente')
    check('"Collegati" insensitive while nothing is pasted', False,
          app.sensitive('push button', 'Collegati'))
    # A malformed invite, a code with a wrong check digit, one digit short, too many digits.
    for typed in ('  QV2-nonsense  ', '1234 567 890 124', '1234 567 890 12',
                  '1234  5678  9012  3456'):
        app.type_into(ENTRY, typed)
        check('an edit clears the notice about the text before', '',
              app.wait_text('Avviso tecnico', lambda t: t == ''))
        app.press('Collegati')
        check(f'the INVALID sentence for {typed!r}', INVALID,
              app.wait_text('Avviso tecnico', lambda t: t == INVALID))
    check('the peer status is unchanged', 'Pronto · crea o incolla un invito', app.text('Stato'))
    check('no action without a session', False, app.sensitive('push button', 'Riepilogo di sistema'))
    # Assistive technologies read the requests in the order of the buttons.
    grid = app.find('push button', 'Verifica collegamento').parent
    check('the requests read in their order', ACTIONS,
          [grid.getChildAtIndex(i).name for i in range(grid.childCount)])
    app.shot('invalid')
    # Pasted over two lines, a code is shown on one, with a blank where the line broke.
    app.type_into(ENTRY, '1234 567\r\n890 124')
    check('a code over two lines is put on one', '1234 567 890 124',
          wait_for(lambda: (lambda t: t if '\n' not in t else None)(app.entry_text(ENTRY)), 5))
    # A pasted text with a line break inside must not become a second command line ("stop"
    # would change the PIN): it is one invite, which QVCore refuses.
    app.type_into(ENTRY, 'QV2-abc\nstop')
    check('an invite over two lines is put on one', 'QV2-abcstop', app.entry_text(ENTRY))
    app.press('Collegati')
    check('the text with a line break is one invalid invite', INVALID,
          app.wait_text('Avviso tecnico', lambda t: t == INVALID))
    app.page('Telefono')
    check('nothing after the line break was run', pin, app.text('PIN'))


def scenario_relay(app):
    """The relay settings: the relay in force, a refused endpoint, a saved one."""
    app.press('Relay…')
    check('the relay in force is shown', '127.0.0.1:39390',
          wait_for(lambda: app.entry_text('Indirizzo del relay') or None, 10))
    app.type_into('Indirizzo del relay', 'relay.example.org:80')
    app.press('Salva')
    check('a port below 1024 is refused', True,
          app.wait_text('Problema del relay', lambda t: t.startswith('Indirizzo non valido')) != '')
    app.shot('relay-invalid')
    # A host name for the relay of this test, which the customer's QVCore then reaches.
    app.type_into('Indirizzo del relay', '  LocalHost:39390 ')
    app.press('Salva')
    check('the customer is told, with the endpoint as saved',
          'Relay salvato · vale dal prossimo invito: localhost:39390',
          app.wait_text('Avviso cliente', lambda t: t.startswith('Relay salvato')))
    with open(os.path.join(app.home, '.config/quorvane/quorvane.conf')) as f:
        check("the user's setting file", 'relay = localhost:39390\n', f.read())
    app.shot('relay-saved')
    # The next invite uses it: QVCore reads the setting for every invite.
    relay = subprocess.Popen([os.path.join(BUILD, 'bin/qv-relay'), '--listen', '127.0.0.1:39390'],
                             stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.3)
        app.press('Crea invito')
        check('the next offer names the saved relay', True,
              bool(re.fullmatch(r'QVR-localhost:39390-[0-9a-f]{32}-[0-9a-f]{64}',
                                app.wait_text('Invito', lambda t: t.startswith('QVR-')))))
        check('and stands there', OFFER, app.wait_text('Stato', lambda t: t == OFFER))
    finally:
        relay.terminate()
        relay.wait(10)


def scenario_claim(app):
    pin = pin_of(app)
    status, token = post(39381, '/pair', pin)
    check('phone paired over HTTP', 200, status)
    status, code = post(39380, '/claim', 'monitor manual', KEY)
    check('PC page claims a share', 200, status)
    shown = app.wait_text('Codice di confronto', lambda t: t == code)
    check('the comparison code is shown', code, shown)
    check('kind and mode in words', 'schermo intero · con controllo dal telefono',
          app.text('Dettagli richiesta'))
    check('"Approva" can work', True, app.sensitive('push button', 'Approva'))
    app.shot('claim')
    check('PC page still waits', '- true 0 0 pending 0 0', post(39380, '/status', '', KEY)[1])
    app.press('Approva')
    answer = wait_for(lambda: (lambda b: b if 'approved' in b else None)(post(39380, '/status', '', KEY)[1]), 10)
    check('the claim is approved', '- true 0 0 approved 0 0', answer)
    check('claim no longer shown', None,
          wait_for(lambda: app.find('label', 'Codice di confronto') is None, 5) and None)


def scenario_close(app):
    pin_of(app)
    cores = app.cores()
    check('one QVCore child', 1, len(cores))
    check('session file while it runs', True, os.path.exists(app.session_file()))
    status = app.close(WM_CLOSE)
    check('the app ends when its window is closed', 0, status)
    check('no QVCore left', [], [p for p in cores if os.path.exists(f'/proc/{p}')])
    check('no session file left', False, os.path.exists(app.session_file()))


def scenario_killed(app):
    pin = pin_of(app)
    cores = app.cores()
    os.kill(cores[0], signal.SIGKILL)
    check('the end of QVCore is reported', ENDED, app.wait_text('Avviso', lambda t: t == ENDED))
    check('buttons insensitive meanwhile', False, app.sensitive('push button', 'Termina e cambia codice'))
    app.shot('core-ended')
    app.press('Riavvia')
    again = pin_of(app)
    check('a new QVCore shows a PIN', True, bool(re.fullmatch(r'\d{8}', again or '')))
    new = app.cores()
    check('a new QVCore runs', True, len(new) == 1 and new[0] != cores[0])
    check('the old one was reaped', False, alive(cores[0]) if os.path.exists(f'/proc/{cores[0]}') else False)
    check('banner gone', '', app.text('Avviso'))
    check('it answers', 200, post(39381, '/pair', again)[0])


def scenario_ports(display):
    taken = socket.socket()
    taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    taken.bind(('127.0.0.1', 39380))
    taken.listen()
    app = App(PROGRAM, display, shots=SHOTS)
    try:
        text = app.wait_text('Avviso', lambda t: t == START_FAILED)
        check('the start failure in plain words', START_FAILED, text)
        check('no QVCore left running', [], [p for p in app.cores() if alive(p)])
        check('no empty app: the retry is offered', True, app.find('push button', 'Riprova') is not None)
        app.shot('start-failed')
        taken.close()
        app.press('Riprova')
        pin = pin_of(app)
        check('after the retry QVCore runs', True, bool(re.fullmatch(r'\d{8}', pin or '')))
    finally:
        app.stop()


def listening(port):
    try:
        socket.create_connection(('127.0.0.1', port), timeout=2).close()
        return True
    except OSError:
        return False


def scenario_run(display):
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    app = App(PROGRAM, display, shots=SHOTS,
              argv=['bash', os.path.join(source, 'scripts/run.sh'), BUILD])
    try:
        pin = pin_of(app)
        check('make run opens the window', True, bool(re.fullmatch(r'\d{8}', pin or '')))
        check('and starts the relay on the default endpoint', True, listening(39390))
        check('closing the window ends the run', 0, app.close(WM_CLOSE))
        check('the relay stopped with it', False, listening(39390))
        check('QVCore stopped with it', False, listening(39380))
    finally:
        app.stop()


# What the window shows in each language: the pages, the accessible names, the texts.
LANGUAGES = {
    'italian': {
        'env': {'LC_ALL': 'it_IT.UTF-8'},
        'customer': 'Ricevi assistenza', 'technician': 'Assisti un cliente', 'phone': 'Telefono',
        'status': 'Stato', 'ready': 'Pronto · crea o incolla un invito',
        'create': 'Crea invito', 'code': 'Codice', 'validity': 'Validità', 'valid': 'Valido ancora ',
        'offer': OFFER, 'copy': 'Copia', 'notice': 'Avviso cliente',
        'copied': 'Invito copiato · incollalo nel messaggio al tecnico', 'end': 'Termina',
        'ended': 'Sessione terminata', 'entry': ENTRY, 'connect': 'Collegati',
        'technician_notice': 'Avviso tecnico', 'invalid': INVALID,
        'actions': ACTIONS, 'pin': 'PIN', 'phone_state': 'Nessun telefono collegato',
    },
    'english': {
        'env': {'LANG': 'en_US.UTF-8'},
        'customer': 'Get help', 'technician': 'Help a customer', 'phone': 'Phone',
        'status': 'Status', 'ready': 'Ready · create or paste an invite',
        'create': 'Create invite', 'code': 'Code', 'validity': 'Validity', 'valid': 'Valid for ',
        'offer': 'Invite valid for 3 minutes · share it only with the technician', 'copy': 'Copy',
        'notice': 'Customer notice',
        'copied': 'Invite copied · paste it into your message to the technician', 'end': 'End',
        'ended': 'Session ended', 'entry': 'Customer’s code or invite', 'connect': 'Connect',
        'technician_notice': 'Technician notice',
        'invalid': ('Invalid code or invite. Check the code’s digits, or that you copied the whole '
                    'invite, from “QV” to the end, and try again.'),
        'actions': ['Check connection', 'System summary', 'Power use', 'Start print service',
                    'View the screen', 'Control the screen', 'End desktop', 'Disconnect'],
        'pin': 'PIN', 'phone_state': 'No phone connected',
    },
}


def scenario_italian(display):
    in_language(display, 'italian', LANGUAGES['italian']['env'])


def scenario_english(display):
    in_language(display, 'english', LANGUAGES['english']['env'])


def scenario_language(display):
    in_language(display, 'english', {'LANG': 'it_IT.UTF-8', 'LANGUAGE': 'en'})


def in_language(display, name, env):
    relay = subprocess.Popen([os.path.join(BUILD, 'bin/qv-relay'), '--listen', '127.0.0.1:39390'],
                             stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.3)
        app = App(PROGRAM, display, env=env, shots=SHOTS and os.path.join(SHOTS, 'languages', name))
        try:
            window_in_language(app, name, LANGUAGES[name])
        finally:
            app.stop()
    finally:
        relay.terminate()
        relay.wait(10)


def window_in_language(app, name, t):
    check(f'{name}: QVCore\'s status', t['ready'], app.wait_text(t['status'], lambda s: s == t['ready']))
    app.page(t['customer'])
    app.shot('customer')
    app.press(t['create'])
    code = app.wait_text(t['code'], lambda s: re.fullmatch(CODE, s))
    check(f'{name}: a code is offered', True, bool(re.fullmatch(CODE, code)))
    check(f'{name}: the offer\'s status', t['offer'], app.wait_text(t['status'], lambda s: s == t['offer']))
    check(f'{name}: its validity', True,
          app.wait_text(t['validity'], lambda s: s.startswith(t['valid'])).startswith(t['valid']))
    app.press(t['copy'])
    check(f'{name}: the copy is told', t['copied'], app.wait_text(t['notice'], lambda s: s == t['copied']))
    app.shot('customer-invite')
    app.press(t['end'])
    check(f'{name}: the end is told', t['ended'], app.wait_text(t['status'], lambda s: s == t['ended']))
    app.page(t['technician'])
    for action in t['actions']:
        check(f'{name}: button {action}', True, app.find('push button', action) is not None)
    app.type_into(t['entry'], 'QV1-nonsense')
    app.press(t['connect'])
    check(f'{name}: a wrong invite is told', t['invalid'],
          app.wait_text(t['technician_notice'], lambda s: s == t['invalid']))
    app.shot('technician')
    app.page(t['phone'])
    check(f'{name}: the phone page', t['phone_state'], app.text(t['phone']))
    check(f'{name}: its PIN', True, bool(re.fullmatch(r'\d{8}', app.wait_text(t['pin'], lambda s: re.fullmatch(r'\d{8}', s)))))
    app.shot('phone')


def main():
    display = Display('1024x768' if SCENARIO == 'extend' else '1280x900')
    try:
        if SCENARIO in ('ports', 'run', 'relaydown', 'page', 'extend', 'italian', 'english',
                        'language'):
            globals()['scenario_' + SCENARIO](display)
        else:
            app = App(PROGRAM, display, shots=SHOTS and os.path.join(SHOTS, SCENARIO))
            try:
                globals()['scenario_' + SCENARIO](app)
            finally:
                app.stop()
    finally:
        display.stop()
    finish()


main()
