#!/bin/sh
# Checks that vellquarn-content-host.conf parses (nginx -t), with a throwaway
# self-signed certificate in place of the real one. Runs in a private user,
# mount and network namespace: nothing outside it is touched, and nginx is
# never started. Needs nginx (Debian: nginx-light), openssl, unshare and
# python3 (the placeholders are filled by tests/harness/nginx.py).
#
#   sh deploy/nginx/check-config.sh [CONFIG]     (NGINX=/path/to/nginx to pick one)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
config=${1:-$here/vellquarn-content-host.conf}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -z "${KEEP:-}" ] || trap - EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=content.test \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
mkdir -p "$work/root" "$work/logs"

# The template with the placeholders filled in by the test harness (as the
# end-to-end runs fill it), a token as long as a real one among them; the
# optional token check switched on too, so that it is checked as well.
PYTHONPATH="$here/../../tests" python3 -m harness.nginx --template "$config" \
    --token "$(printf 'T%.0s' $(seq 50))" --logs "$work/logs" --host content.test \
    --cert "$work/cert.pem" --key "$work/key.pem" --root "$work/root" --only-clients \
    > "$work/site.conf"
grep -q 'return 403;' "$work/site.conf" && ! grep -q '# *return 403;' "$work/site.conf" || {
    echo "$config: the optional token check was not found" >&2
    exit 1
}

# Inside the namespace only the caller is mapped (to root): nginx may not
# hand its temporary folders to "nobody".
cat > "$work/nginx.conf" <<CONF
user root root;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events {}
http {
    include /etc/nginx/mime.types;
    access_log off;
    client_body_temp_path $work/body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    include $work/site.conf;
}
CONF

unshare -rmn "${NGINX:-nginx}" -t -q -p "$work" -e "$work/logs/error.log" -c "$work/nginx.conf"
echo "$config: nginx accepts it"
