#!/bin/sh
# The DLL's export table holds exactly the nine operations, undecorated.
# usage: check_exports.sh OBJDUMP DLL
set -eu
names=$("$1" -p "$2" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
          | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ')
want="CLOSE DAYCLOSE GETSTATUS GETTOTALS OPEN PAY REPRINT VERIFYTRAN VERSION "
if [ "$names" != "$want" ]; then
  echo "exports: $names"
  echo "wanted:  $want"
  exit 1
fi
"$1" -f "$2" | grep -q "file format pei-i386" || { echo "not a PE32 i386 file"; exit 1; }
echo "exports: $names"
