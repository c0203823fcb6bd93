#!/bin/sh
# Fails unless every module given exports exactly its factory,
# TestObjectFactory, and the SDK's revision marker, QuorvelModuleRevision.
# Exports are the defined dynamic symbols of global or weak binding: the
# linker may leave a local one in the table (it does in the sanitizer
# build), which nothing outside the module can bind to.
status=0
for module in "$@"; do
  exports=$(readelf --dyn-syms -W "$module" | awk '
    $1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" { print $8 }') || exit 1
  exports=$(printf '%s\n' $exports | LC_ALL=C sort | tr '\n' ' ')
  if [ "$exports" != "QuorvelModuleRevision TestObjectFactory " ]; then
    echo "$module exports:" $exports
    status=1
  fi
done
exit $status
