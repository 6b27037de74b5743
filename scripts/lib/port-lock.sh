# Sourced by the scripts that start an agent. The agent's port 47831 is fixed, so two such
# suites must not overlap; the port belongs to a network namespace, so the lock does too, and
# suites run in private namespaces (scripts/private-net) never wait for one another.
#
#   source scripts/lib/port-lock.sh
#   tandrel_port_lock SECONDS WHO   # takes the lock on descriptor 9, or says why not and fails

tandrel_port_lock_path() {
  local ns
  ns=$(stat -L -c %i /proc/self/ns/net 2>/dev/null || echo host)
  echo "/tmp/tandrel-47831-net$ns.lock"
}

tandrel_port_lock() {
  local seconds=$1 who=$2 path
  path=$(tandrel_port_lock_path)
  exec 9>"$path"
  if ! flock -w "$seconds" 9; then
    echo "$who: $path still held after $seconds s" >&2
    return 1
  fi
  export TANDREL_PORT_LOCK="$path"
}
