#!/usr/bin/env bash
# Files between two computers through the real relay, in a protocol-2 session: a large file each
# way, byte for byte, each after the receiving user's answer in the consent dialog (a fixture
# dialog next to test copies of QVCore); a file that goes on after the link was away; a refusal and a cancel that leave nothing; a name that
# tries to leave the download folder; a receiving disk too small for the file, told to both.
QV_BUILD=$1
. "$(dirname "$0")/harness.sh"
SMALL=
cleanup_small() { [ -n "$SMALL" ] && umount "$SMALL" 2>/dev/null; SMALL=; }
trap 'cleanup_small; twohost_cleanup' EXIT
twohost_setup || { echo "cannot create network namespaces"; exit 1; }
twohost_deadline 170
start_relay
# A 64 MiB disk for the customer's downloads later on, mounted before its QVCore starts (each
# program started in a namespace sees the mounts of that moment).
SMALL=$TH_DIR/a-small
mkdir -p "$SMALL"
mount -t tmpfs -o size=64m qv-small "$SMALL"

# until_receiving NAME: waits (up to 4 s) until the customer's status shows NAME arriving, with
# some of it there.
until_receiving() {
  for _ in $(seq 200); do
    [[ $(field 3 "$(say a "")") == "Ricezione di «$1» · "[1-9]* ]] && return 0
    sleep 0.02
  done
  return 1
}
CORE=$(consent_bundle a) start_core a
CORE=$(consent_bundle b) start_core b
down_a=$TH_DIR/a/home/Downloads
down_b=$TH_DIR/b/home/Downloads

relay_text="Relay principale · sessione cifrata di 15 minuti"
offer=$(field 2 "$(say a "peer INVITE2")")
say b "peer JOIN $offer" > /dev/null
check "session" "$relay_text" "$(wait_status b "$relay_text")"
wait_status a "$relay_text" > /dev/null

# The technician sends 1 GiB; the customer accepts.
head -c 1G /dev/urandom > "$TH_DIR/b/big.bin"
echo yes > "$TH_DIR/a/answer"
start=$SECONDS
check "offer made" "File «big.bin» · in attesa che l’altro computer lo accetti…" \
  "$(field 3 "$(say b "peer SEND $TH_DIR/b/big.bin")")"
check "technician: delivered" "File «big.bin» consegnato" "$(wait_status b "File «big.bin» consegnato" 90)"
echo "1 GiB technician to customer in $((SECONDS - start)) s"
check "customer: saved" "File «big.bin» salvato come «big.bin»" "$(field 3 "$(say a "")")"
check "the customer was asked who sends what" \
  "Il tecnico vuole inviarti il file «big.bin» (1,1 GB). Se accetti, sarà salvato nella cartella «Downloads».|Accetta" \
  "$(head -n 1 "$TH_DIR/a/asked")"
check "byte for byte" same "$(cmp -s "$TH_DIR/b/big.bin" "$down_a/big.bin" && echo same)"
rm -f "$TH_DIR/b/big.bin" "$down_a/big.bin"

# The customer sends 1 GiB back; the technician accepts.
head -c 1G /dev/urandom > "$TH_DIR/a/log.tar"
echo yes > "$TH_DIR/b/answer"
say a "peer SEND $TH_DIR/a/log.tar" > /dev/null
check "customer: delivered" "File «log.tar» consegnato" "$(wait_status a "File «log.tar» consegnato" 90)"
check "technician asked" 1 "$(grep -c '^Il cliente vuole inviarti il file «log.tar» (1,1 GB)' "$TH_DIR/b/asked")"
check "byte for byte back" same "$(cmp -s "$TH_DIR/a/log.tar" "$down_b/log.tar" && echo same)"
rm -f "$down_b/log.tar"

# The customer’s link goes away for 10 s half way through a file: the session finds it again and
# the file arrives whole.
head -c 512M /dev/urandom > "$TH_DIR/b/through.bin"
say b "peer SEND $TH_DIR/b/through.bin" > /dev/null
until_receiving through.bin
link_down a
sleep 10
during=$(field 3 "$(say a "")")
link_up a
check "the link was away mid-file" "Connessione persa · riconnessione…" "$(sed 's/ [0-9]* s$//' <<< "$during")"
check "delivered after the link came back" "File «through.bin» consegnato" \
  "$(wait_status b "File «through.bin» consegnato" 60)"
check "byte for byte after the link came back" same \
  "$(cmp -s "$TH_DIR/b/through.bin" "$down_a/through.bin" && echo same)"
rm -f "$TH_DIR/b/through.bin" "$down_a/through.bin"

# Refused: nothing on disk. A name with backslashes keeps only its last part.
echo no > "$TH_DIR/a/answer"
name='..\..\.ssh\authorized_keys'
printf 'key' > "$TH_DIR/b/$name"
say b "peer SEND $TH_DIR/b/$name" > /dev/null
check "refused" "File «$name» rifiutato" "$(wait_status b "File «$name» rifiutato" 20)"
check "the question names only the last part" 1 "$(grep -c '^Il tecnico vuole inviarti il file «authorized_keys» (3 byte)' "$TH_DIR/a/asked")"
check "nothing kept after a refusal" "" "$(ls -A "$down_a")"

# Cancelled by the sender half way, then by the receiver: nothing kept either time.
echo yes > "$TH_DIR/a/answer"
say b "peer SEND $TH_DIR/a/log.tar" > /dev/null
until_receiving log.tar
say b "peer CANCEL_FILES" > /dev/null
check "cancel told to the receiver" "Ricezione di «log.tar» annullato dall’altro computer" \
  "$(wait_status a "Ricezione di «log.tar» annullato dall’altro computer" 20)"
say b "peer SEND $TH_DIR/a/log.tar" > /dev/null
until_receiving log.tar
say a "peer CANCEL_FILES" > /dev/null
check "cancel told to the sender" "Invio di «log.tar» annullato dall’altro computer" \
  "$(wait_status b "Invio di «log.tar» annullato dall’altro computer" 20)"
check "nothing kept after a cancel" "" "$(ls -A "$down_a")"

# A download folder on a 64 MiB disk: a 100 MiB file is refused by the disk, on both sides.
mkdir -p "$TH_DIR/a/home/.config"
printf 'XDG_DOWNLOAD_DIR="%s"\n' "$SMALL" > "$TH_DIR/a/home/.config/user-dirs.dirs"
head -c 100M /dev/urandom > "$TH_DIR/b/large.iso"
# The folder is read at the start of a session: a new session.
say b "peer STOP" > /dev/null
wait_status a "Collegamento chiuso" 20 > /dev/null
offer=$(field 2 "$(say a "peer INVITE2")")
say b "peer JOIN $offer" > /dev/null
wait_status b "$relay_text" > /dev/null
wait_status a "$relay_text" > /dev/null
say b "peer SEND $TH_DIR/b/large.iso" > /dev/null
full="Disco pieno sul computer che riceve · «large.iso» non salvato"
check "full disk told to the sender" "$full" "$(wait_status b "$full" 30)"
check "full disk told to the receiver" "$full" "$(field 3 "$(say a "")")"
check "nothing kept on the full disk" "" "$(ls -A "$SMALL")"
system=$(. /etc/os-release; printf '%s %s' "$NAME" "$VERSION_ID")
say b "peer CHECK" > /dev/null
check "the session goes on" "READY $system" "$(wait_status b "READY $system" 20)"
twohost_finish
