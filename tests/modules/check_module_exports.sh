#!/bin/sh
# Fails unless every module given exports exactly its factory,
# TestObjectFactory, the SDK's revision marker, QuorvelModuleRevision, and
# its refusal text, QuorvelModuleInitError.
status=0
for module in "$@"; do
  exports=$(nm -D --defined-only "$module" | awk '{ print $NF }') || exit 1
  exports=$(printf '%s\n' $exports | LC_ALL=C sort | tr '\n' ' ')
  if [ "$exports" != "QuorvelModuleInitError QuorvelModuleRevision TestObjectFactory " ]; then
    echo "$module exports:" $exports
    status=1
  fi
done
exit $status
