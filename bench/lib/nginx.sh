# nginx for the benchmark scripts: found or installed, run on a free loopback port with a
# configuration of its own in the script's work folder, and stopped with the script.
# Source it after setting `work`; call stop_nginx from the script's cleanup.

nginx_bin="$(command -v nginx || true)"
[ -n "$nginx_bin" ] || [ ! -x /usr/sbin/nginx ] || nginx_bin=/usr/sbin/nginx
if [ -z "$nginx_bin" ]; then
  source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
  need_packages nginx
  nginx_bin=/usr/sbin/nginx
fi
nginx_pid=""

stop_nginx() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
}

# try_nginx PORT WORKERS CONNECTIONS PROBE_PATH SERVER_BODY: true once PROBE_PATH answers.
try_nginx() {
  local port="$1" workers="$2" connections="$3" probe="$4" body="$5"
  cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections $connections; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  keepalive_timeout 60;
  default_type application/octet-stream;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fastcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    $body
  }
}
CONF
  "$nginx_bin" -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    if curl -sf -o /dev/null "http://127.0.0.1:$port$probe"; then return 0; fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  stop_nginx
  return 1
}

# start_nginx WORKERS CONNECTIONS PROBE_PATH [SERVER_BODY]: serves $work/www and sets `port`.
start_nginx() {
  port=""
  for _ in $(seq 10); do
    local candidate=$((20000 + RANDOM % 40000))
    if try_nginx "$candidate" "$1" "$2" "$3" "${4:-}"; then
      port="$candidate"
      return 0
    fi
  done
  echo "nginx did not start:" >&2
  cat "$work/nginx-error.log" >&2
  exit 1
}
