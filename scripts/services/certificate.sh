# A throwaway TLS certificate and key for the tests' own fake servers, made with the openssl
# CLI at start: QUARNVEIL_TLS_CERT and QUARNVEIL_TLS_KEY (PEM files). No key is ever kept in the
# repository or beyond the run.
# shellcheck shell=bash
# shellcheck disable=SC1091
. "$(dirname "${BASH_SOURCE[0]}")/../lib/test_servers.sh"

_qv_cert_dir=

start_certificate() {
  _qv_cert_dir=$(mktemp -d "${TMPDIR:-/tmp}/quarnveil-certificate.XXXXXX") || return 1
  if ! qv_server_certificate "$_qv_cert_dir"; then
    stop_certificate
    return 1
  fi
  export QUARNVEIL_TLS_CERT=$_qv_cert_dir/server.crt QUARNVEIL_TLS_KEY=$_qv_cert_dir/server.key
}

stop_certificate() {
  [ -n "$_qv_cert_dir" ] && rm -rf "$_qv_cert_dir"
  _qv_cert_dir=
  unset QUARNVEIL_TLS_CERT QUARNVEIL_TLS_KEY
}
