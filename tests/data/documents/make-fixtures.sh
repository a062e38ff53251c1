#!/bin/sh
# Writes three-pages.pdf and three-pages-locked.pdf (user password "secret")
# into the folder given (default: this script's folder). three-pages.pdf
# comes out byte for byte the same on every run; the locked copy gets a new
# random file key each time (AES-256), so both outputs are committed and the
# script is only for making them again.
set -eu
out=${1:-$(dirname "$0")}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
{
  printf '%%PDF-1.4\n'
  printf '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n'
  printf '2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >> endobj\n'
  for n in 1 2 3; do
    obj=$((n + 2)); content=$((n + 6))
    printf '%d 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 6 0 R >> >> /Contents %d 0 R >> endobj\n' "$obj" "$content"
  done
  printf '6 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n'
  for n in 1 2 3; do
    stream="BT /F1 24 Tf 72 760 Td (Page $n) Tj ET"
    printf '%d 0 obj << /Length %d >> stream\n%s\nendstream endobj\n' $((n + 6)) ${#stream} "$stream"
  done
  printf 'trailer << /Size 10 /Root 1 0 R >>\n%%%%EOF\n'
} > "$tmp/raw.pdf"
# qpdf rebuilds the cross-reference table the hand-written file lacks.
qpdf --no-warn --warning-exit-0 --deterministic-id "$tmp/raw.pdf" "$out/three-pages.pdf"
qpdf --static-id --static-aes-iv --encrypt secret owner 256 -- \
  "$out/three-pages.pdf" "$out/three-pages-locked.pdf"
