#!/usr/bin/env bash
# Fails unless the dynamic symbol table of each package's shared library in
# the library folder LIB defines exactly the names registered with R:
# R_init_Vortani, mmapReplaceReal and mmap_dataSymbol for Vortani,
# R_init_VortaniMap for VortaniMap.
#
#   tools/check-exports.sh LIB
set -euo pipefail
lib=$1
status=0
check() {
  local so=$lib/$1/libs/$1.so
  shift
  local want got
  want=$(printf '%s\n' "$@" | sort)
  got=$(nm -D --defined-only "$so" | awk '{ print $NF }' | sort)
  if [ "$got" = "$want" ]; then
    echo "$so exports exactly:" $want
  else
    echo "$so does not export exactly $*:"
    comm -13 <(echo "$want") <(echo "$got") | sed 's/^/  extra: /'
    comm -23 <(echo "$want") <(echo "$got") | sed 's/^/  missing: /'
    status=1
  fi
}
check Vortani R_init_Vortani mmapReplaceReal mmap_dataSymbol
check VortaniMap R_init_VortaniMap
exit "$status"
