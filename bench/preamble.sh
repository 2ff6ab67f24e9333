# What every benchmark script begins with, sourced right after its `set -euo pipefail`: the
# repository as the working folder (ROOT), the script's own path (SELF, for its --runs pass),
# the Wine prefix, and BUILD_DIR as an absolute path, all exported for the programs it starts.
SELF=$(realpath "$0")
cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/.."
ROOT=$PWD
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-kivaro-updater}
BUILD_DIR=$(realpath -m "${BUILD_DIR:-build}")
export BUILD_DIR ROOT

# A path of this machine as Wine programs see it.
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }

# A free TCP port on 127.0.0.1.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# nginx for a benchmark: a process of the script's own (no daemon, no master, one worker) on CPU
# $2, its config, logs and temporary files in folder $1, with the http-level lines $3 (its
# servers and logs). Sets NGINX_PID; stop_nginx ends it.
start_nginx() {
  local dir=$1 cpu=$2 http=$3
  mkdir -p "$dir/logs" "$dir/temp"
  cat >"$dir/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 64; }
http {
  sendfile on;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  types { application/zip zip; }
$http
}
EOF
  taskset -c "$cpu" nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" &
  NGINX_PID=$!
}
stop_nginx() {
  if [ -n "${NGINX_PID:-}" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
}
