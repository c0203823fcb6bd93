#!/bin/sh
# Fails unless every module given exports exactly its factory,
# TestObjectFactory, the SDK's revision marker, QuorvelModuleRevision, and
# its refusal text, QuorvelModuleInitError (and its version text,
# QuorvelModuleVersion, if it has one, and its member walk,
# QuorvelModuleTestMembers, if it walks the members of archives).
# Symbols of local binding (lower-case types) may stand in the dynamic table
# of a debug build, but no other module or host can bind to them; a GNU
# unique symbol ("u") is global.
status=0
for module in "$@"; do
  exports=$(nm -D --defined-only "$module" |
    awk '$(NF - 1) ~ /^[A-Zu]$/ { print $NF }') || exit 1
  # The version text and the member walk are optional.
  exports=$(printf '%s\n' $exports |
    grep -vx -e QuorvelModuleVersion -e QuorvelModuleTestMembers |
    LC_ALL=C sort | tr '\n' ' ')
  if [ "$exports" != "QuorvelModuleInitError QuorvelModuleRevision TestObjectFactory " ]; then
    echo "$module exports:" $exports
    status=1
  fi
done
exit $status
