#!/usr/bin/env bash
# Runs one stage of a build or test command and says how long it took:
#   scripts/stage.sh NAME COMMAND [ARGS...]
# The line "stage NAME: M:SS (exit N)" goes to standard error and, when CORVEL_STAGE_LOG names a
# file, is added to it (CI prints that file as its closing table). The command's status is kept.
set -uo pipefail
name=$1
shift
start=$(date +%s)
"$@"
status=$?
took=$(($(date +%s) - start))
line=$(printf 'stage %-16s %3d:%02d (exit %d)' "$name:" $((took / 60)) $((took % 60)) "$status")
echo "$line" >&2
if [[ -n "${CORVEL_STAGE_LOG:-}" ]]; then echo "$line" >>"$CORVEL_STAGE_LOG"; fi
exit "$status"
