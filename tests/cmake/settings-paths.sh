#!/usr/bin/env bash
# A setting "@path" in a profile is the contents of that file: an absolute path
# or one relative to the source tree. A missing file (or a folder) stops the
# configure with the key and the path; only the demo's generated files get the
# hint to generate them. cmake/Settings.cmake runs in a scratch project of its
# own, so no compiler or library is looked up.
#   tests/cmake/settings-paths.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
src=$1 dir=$2
rm -rf "$dir"
mkdir -p "$dir/tree/settings" "$dir/tree/certs" "$dir/files"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cat >"$dir/tree/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(settings_paths NONE)
include("$src/cmake/Settings.cmake")
CMAKE
# Two certificates in one file (a bundle of authorities), kept whole.
printf -- '-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----\n\n' \
  >"$dir/files/bundle.pem"
printf 'relative-key\n' >"$dir/tree/certs/key.b64"

# configure NAME LINE: configures a profile whose settings hold LINE; its output
# goes to $dir/NAME.log and the generated header to $dir/NAME/generated.
configure() {
  printf 'QUORLAN_API_ORIGIN=https://127.0.0.1:7443\n%s\n' "$2" >"$dir/tree/settings/$1.env"
  cmake -S "$dir/tree" -B "$dir/$1" -DQUORLAN_PROFILE="$1" >"$dir/$1.log" 2>&1
}
header() { cat "$dir/$1/generated/quorlan/settings.h"; }

if configure absolute "QUORLAN_TRUSTED_CERT=@$dir/files/bundle.pem"; then
  want=$'kTrustedCert = R"qs(-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----)qs";'
  got=$(header absolute | sed -n '/kTrustedCert/,/)qs";/p')
  [ "$got" = "inline constexpr const char* $want" ] ||
    fail "an absolute @path does not give the whole bundle: $got"
  echo "ok: an absolute @path gives the file's contents, a bundle whole"
else
  fail "an absolute @path does not configure: $(cat "$dir/absolute.log")"
fi

if configure relative "QUORLAN_UPDATE_PUBKEY=@certs/key.b64"; then
  header relative | grep -qF 'kUpdatePubkey = R"qs(relative-key)qs";' ||
    fail "a relative @path does not give the file's contents: $(header relative | grep kUpdatePubkey)"
  echo "ok: a relative @path is read from the source tree, surrounding whitespace removed"
else
  fail "a relative @path does not configure: $(cat "$dir/relative.log")"
fi

# refused NAME LINE MESSAGE: the configure fails and says MESSAGE.
refused() {
  if configure "$1" "$2"; then
    fail "$1: configured although the file is missing"
  elif ! tr -s ' \n' ' ' <"$dir/$1.log" | grep -qF -- "$3"; then
    fail "$1: no message \"$3\" in: $(cat "$dir/$1.log")"
  else
    echo "ok: $1 stops the configure: $3"
  fi
}
refused missing-absolute "QUORLAN_TRUSTED_CERT=@$dir/files/nowhere.pem" \
  "QUORLAN_TRUSTED_CERT in $dir/tree/settings/missing-absolute.env names the file $dir/files/nowhere.pem, which does not exist"
refused missing-relative "QUORLAN_TRUSTED_CERT=@certs/ca.pem" \
  "names the file $dir/tree/certs/ca.pem, which does not exist"
refused folder "QUORLAN_TRUSTED_CERT=@certs" "names the file $dir/tree/certs, which does not exist"
refused demo-file "QUORLAN_TRUSTED_CERT=@build/tls/ca.pem" \
  "QUORLAN_TRUSTED_CERT: file $dir/tree/build/tls/ca.pem not found (run scripts/gen-demo-secrets)"

((failures == 0)) || exit 1
rm -rf "$dir"
echo "6 passed, 0 failed"
