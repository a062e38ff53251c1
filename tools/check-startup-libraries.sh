#!/usr/bin/env bash
# Checks that a program does not load, at its start, the libraries it opens
# only at their first use through a shared module of its own
# (corequill-kernel/foundation/SharedModule.h): none of them may be among the
# shared objects the dynamic loader maps before main() (ldd). Nor may the
# program itself name (its own NEEDED entries) a library it only borrows from
# what Qt has loaded. Prints each one it finds and fails when there is one.
# Usage: tools/check-startup-libraries.sh <program>
set -euo pipefail
PROGRAM=${1:?usage: check-startup-libraries.sh <program>}
[[ -x "$PROGRAM" ]] || { echo "check-startup-libraries: no program at $PROGRAM" >&2; exit 2; }

# The libraries loaded at first use, and the feature that loads each.
first_use=(
  'libcurl'   # the HTTPS clients (the curl module)
  'libsecret' # the desktop keyring (the keyring module)
  'libgio'    # GLib's D-Bus, for the keyring
  'libXss'    # the X server's idle time (the screen-saver module)
  'libqpdf'   # the PDF export (the export module)
  'libhpdf'   # the export's image and text fields (the export module)
  'libQt5PrintSupport' # the editor's printing (the printing module)
  'libcups'   # the system's printers, through Qt PrintSupport
  'libQt5NetworkAuth' # the cloud services' sign-in (the sign-in module)
  'libQt5Pdf' # page images and previews (the QtPdf module)
  'libQt5DBus' # the application lock's system events (the system-events module)
  'libdbus-1' # the system and session buses, through Qt D-Bus
  'libsystemd' # under libdbus
  'libcrypto' # OpenSSL, at the first call of one of its functions (the program's own stubs)
  'libssl'    # OpenSSL's TLS, likewise
)

# Libraries the program uses only through the copy Qt's own platform plugin
# has mapped: Qt's libraries may load them at the start all the same, but the
# program names none of them.
borrowed=(
  'libxcb'    # a new window's native background, over Qt's X connection
)

loaded=$(ldd "$PROGRAM") || { echo "check-startup-libraries: ldd failed on $PROGRAM" >&2; exit 2; }
named=$(readelf -d "$PROGRAM" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p') ||
  { echo "check-startup-libraries: readelf failed on $PROGRAM" >&2; exit 2; }
failures=0
for library in "${first_use[@]}"; do
  if grep -E "^[[:space:]]*${library}[.-]" <<<"$loaded"; then
    echo "check-startup-libraries: $PROGRAM loads $library at its start" >&2
    failures=$((failures + 1))
  fi
done
for library in "${borrowed[@]}"; do
  if grep -E "^${library}[.-]" <<<"$named"; then
    echo "check-startup-libraries: $PROGRAM names $library itself" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0)) &&
  echo "check-startup-libraries: none of ${first_use[*]} at the start of $PROGRAM, none of ${borrowed[*]} named by it"
((failures == 0))
