#!/usr/bin/env bash
# Makes a realistic 250 KB signed invoice with its embedded stylesheet, then runs document_bench on it
# beside xsltproc and xmlsec1.   bench/documents.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null && cmake --build build/release --target document_bench >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
scripts/demo-invoices.sh --big 250 "$dir"
cp standin/data/issuer.xsl "$dir/big.xsl"
build/release/bench/document_bench "$dir/big.xml" "$dir/big.xsl" "${1:-21}"
