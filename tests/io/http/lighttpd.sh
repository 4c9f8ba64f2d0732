#!/bin/sh
# The HTTP transport tests' server: a real lighttpd on loopback in folder DIR of its own,
# with the echo CGI script (echo.py beside this file) at /echo.py, /basic/echo.py behind
# Basic and /digest/echo.py behind Digest (user "till", password "s3cret", realm
# "zp-test"), /digest256/echo.py behind Digest with SHA-256, plain HTTP on PORT and TLS on TLS_PORT with a self-signed certificate for
# 127.0.0.1 (DIR/cert.pem).  Runs lighttpd in the foreground (exec: a signal to this
# process reaches lighttpd).  Used by the test fixture on Linux and by the Windows test
# wrapper, which starts it before the Windows process.
# usage: lighttpd.sh DIR PORT TLS_PORT
set -eu
dir=$1
port=$2
tls_port=$3
here=$(cd "$(dirname "$0")" && pwd)
for sub in "" /basic /digest /digest256; do
  mkdir -p "$dir/www$sub"
  cp "$here/echo.py" "$dir/www$sub/echo.py"
done
mkdir -p "$dir/upload"
# The htdigest line is user:realm:MD5(user:realm:password); lighttpd checks Basic
# credentials against the same file.
printf 'till:zp-test:%s\n' "$(printf 'till:zp-test:s3cret' | md5sum | cut -d' ' -f1)" \
  >"$dir/htdigest"
# Digest with SHA-256 needs the password itself (the htdigest line holds an MD5 hash).
printf 'till:s3cret\n' >"$dir/plain"
if [ ! -s "$dir/cert.pem" ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 >"$dir/openssl.log" 2>&1
fi
cat >"$dir/lighttpd.conf" <<CONF
server.document-root = "$dir/www"
server.bind = "127.0.0.1"
server.port = $port
server.modules = ("mod_auth", "mod_authn_file", "mod_cgi", "mod_openssl")
server.errorlog = "$dir/error.log"
server.upload-dirs = ("$dir/upload")
cgi.assign = (".py" => "/usr/bin/python3")
auth.backend = "htdigest"
auth.backend.htdigest.userfile = "$dir/htdigest"
auth.require = (
  "/basic/" => ("method" => "basic", "realm" => "zp-test", "require" => "valid-user"),
  "/digest/" => ("method" => "digest", "realm" => "zp-test", "require" => "valid-user"),
  "/digest256/" => ("method" => "digest", "realm" => "zp-test", "algorithm" => "SHA-256",
                    "require" => "valid-user"))
\$HTTP["url"] =~ "^/digest256/" {
  auth.backend = "plain"
  auth.backend.plain.userfile = "$dir/plain"
}
\$SERVER["socket"] == "127.0.0.1:$tls_port" {
  ssl.engine = "enable"
  ssl.pemfile = "$dir/cert.pem"
  ssl.privkey = "$dir/key.pem"
}
CONF
exec lighttpd -D -f "$dir/lighttpd.conf"
