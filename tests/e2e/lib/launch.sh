#!/bin/sh
# Started by WebKitWebDriver in place of the program: runs it with the driver's arguments
# and records its standard output, standard error, process id and exit code in files
# that the test named in the environment.
# MELODRIFT_E2E_RAW_ARG adds one more argument given as printf escapes, for bytes that
# JSON cannot carry (invalid UTF-8).
if [ -n "${MELODRIFT_E2E_RAW_ARG:-}" ]; then
  set -- "$@" "$(printf "$MELODRIFT_E2E_RAW_ARG")"
fi
"$MELODRIFT_E2E_BINARY" "$@" >"$MELODRIFT_E2E_DIR/stdout" 2>"$MELODRIFT_E2E_DIR/stderr" &
child=$!
echo "$child" >"$MELODRIFT_E2E_DIR/pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
while :; do
  wait "$child"
  rc=$?
  # wait returns early when a trapped signal arrives; wait again until the child is gone.
  kill -0 "$child" 2>/dev/null || break
done
echo "$rc" >"$MELODRIFT_E2E_DIR/rc.tmp" && mv "$MELODRIFT_E2E_DIR/rc.tmp" "$MELODRIFT_E2E_DIR/rc"
exit "$rc"
