#!/bin/sh
# Test double of the screen helper QVScreen. It notes its process id and arguments, then runs the
# scenario its parent (the test process) wrote for itself; without one it waits for its standard
# input to close (its output kept open), as a helper that never answers.
here=$(dirname "$0")
echo "$$ $*" > "$here/started.$PPID.tmp" && mv "$here/started.$PPID.tmp" "$here/started.$PPID"
if [ -x "$here/scenario.$PPID" ]; then
    exec "$here/scenario.$PPID" "$@"
fi
exec cat 3>&1 > /dev/null
