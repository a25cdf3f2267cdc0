# Sourced by the scripts that start the stand-in service on a free port (run, screenshots, browse).
# standin_url FILE: the URL the stand-in printed to FILE, waited for up to 10 s; empty when none came.
standin_url() {
  local url=""
  for _ in $(seq 1 100); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$url" ] && break
    sleep 0.1
  done
  echo "$url"
}
