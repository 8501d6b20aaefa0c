#!/bin/sh
# Renders each man page and fails on any warning groff or man prints.
status=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)
  if [ -n "$warnings" ] || [ "$rendered" -lt 20 ]; then
    echo "$page: ${warnings:-renders to only $rendered lines}"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$# man pages render without warnings"
exit "$status"
