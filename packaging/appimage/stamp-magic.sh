#!/bin/sh
# Writes the type-2 AppImage magic ("AI" 0x02) into bytes 8-10 of an ELF
# header, the padding that the loader ignores.
set -eu
printf 'AI\002' | dd of="$1" bs=1 seek=8 count=3 conv=notrunc status=none
