#!/bin/sh
# own_pids.sh PROGRAM ARGS...: runs the program in a PID namespace of its own (with its own
# /proc), so that the game it starts under its real name is seen by it alone and it sees no
# other: two checkouts, the Wine tests or a player's game may run beside it. Where namespaces
# cannot be made (no root, a locked-down container) the program runs as it is and takes the
# machine-wide turn at the game's name instead (BRM_TEST_OWN_PIDS stays unset).
if unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
    exec unshare --pid --fork --mount-proc --kill-child env BRM_TEST_OWN_PIDS=1 "$@"
fi
exec "$@"
