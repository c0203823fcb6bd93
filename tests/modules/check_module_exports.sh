#!/bin/sh
# Fails unless every module given exports exactly one dynamic symbol,
# TestObjectFactory.
status=0
for module in "$@"; do
  exports=$(nm -D --defined-only "$module" | awk '{ print $NF }') || exit 1
  if [ "$exports" != "TestObjectFactory" ]; then
    echo "$module exports:" $exports
    status=1
  fi
done
exit $status
