#!/usr/bin/env bash
# Checks that a program does not load, at its start, the libraries it opens
# only at their first use through a shared module of its own
# (corequill-kernel/foundation/SharedModule.h): none of them may be among the
# shared objects the dynamic loader maps before main() (ldd). Prints each one
# it finds and fails when there is one.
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
)

loaded=$(ldd "$PROGRAM") || { echo "check-startup-libraries: ldd failed on $PROGRAM" >&2; exit 2; }
failures=0
for library in "${first_use[@]}"; do
  if grep -E "^[[:space:]]*${library}[.-]" <<<"$loaded"; then
    echo "check-startup-libraries: $PROGRAM loads $library at its start" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0)) && echo "check-startup-libraries: none of ${first_use[*]} at the start of $PROGRAM"
((failures == 0))
