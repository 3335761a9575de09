#!/usr/bin/env bash
# Fails when the program is larger than its limit in bytes.
# Usage: check-size.sh EXE LIMIT
set -eu
exe=$1; limit=$2
size=$(stat -c %s "$exe")
if [ "$size" -gt "$limit" ]; then
    echo "size: $exe is $size bytes, $((size - limit)) more than the limit of $limit"
    exit 1
fi
echo "size: $exe is $size bytes, $((limit - size)) below the limit of $limit"
