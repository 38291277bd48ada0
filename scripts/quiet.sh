# Sourced by the scripts that run tools whose chatter would bury a test's or the demo's
# output. quiet COMMAND...: runs the command with its output kept back; when it fails, says
# what failed and shows it all, on standard error, and returns 1.
quiet() {
  local out
  if ! out=$("$@" 2>&1); then
    printf '%s: %s failed:\n%s\n' "${0##*/}" "$*" "$out" >&2
    return 1
  fi
}
