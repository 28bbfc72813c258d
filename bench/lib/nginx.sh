# Sourced by the benchmarks: an nginx that serves a folder over HTTPS with the test CA's localhost
# certificate on loopback.
#   bench_nginx_start <work folder> <port> <served folder>    (stopped by bench_nginx_stop)
bench_nginx_start() {
  local work=$1 port=$2 root=$3
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon on;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl;
    server_name localhost;
    ssl_certificate $work/ca/localhost.pem;
    ssl_certificate_key $work/ca/localhost.key;
    root $root;
  }
}
CONF
  /usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"
}

bench_nginx_stop() {
  local work=$1
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
}
