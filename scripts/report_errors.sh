# Sourced near the top of every script the test command runs, so that none
# of them stops in silence: under `set -e` a failing command names the
# script, the line, the command and its status; any other non-zero exit
# names the script, the status and the command it ended on.  A script that
# sets an EXIT trap of its own calls report_exit_status first in it; one
# that has said why it stops sets error_reported=1 before its exit.
set -o errtrace
error_reported=0
report_error() {
  local status=$1 command=$2 line=$3 source=$4
  # Without -e a failure is the script's to handle; it goes on.
  case $- in *e*) ;; *) return 0 ;; esac
  [ $error_reported -eq 1 ] && return 0
  echo "${source##*/}: line $line: '$command' failed with status $status" >&2
  error_reported=1
}
report_exit_status() {
  local status=$1 command=$2
  [ "$status" -eq 0 ] || [ $error_reported -eq 1 ] ||
    echo "${0##*/}: stopped with status $status ('$command')" >&2
  error_reported=1
}
trap 'report_error $? "$BASH_COMMAND" "$LINENO" "${BASH_SOURCE[0]}"' ERR
trap 'report_exit_status $? "$BASH_COMMAND"' EXIT
