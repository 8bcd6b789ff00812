#!/bin/sh
# in-own-wine.sh EMULATOR PROGRAM [ARG...]: runs a Windows program whose windows must show on the
# DISPLAY it is given. Wine keeps its desktop in the wine server of a prefix, on the display of the
# process that started that server, so the program runs in a prefix of its own (WINEPREFIX, made on
# first use), whose server is stopped before and after the run: never one left on a display that
# is gone.
set -u
: "${WINEPREFIX:?WINEPREFIX must name a prefix for this program only}"
export WINEPREFIX
wineserver -k >/dev/null 2>&1
"$@"
status=$?
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
exit $status
