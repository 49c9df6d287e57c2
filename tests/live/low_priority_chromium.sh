#!/bin/sh
# Debian's chromium at the lowest priority: the browsers of the live view's
# tests are load the test makes, and the virtual panel, which stands in for
# the board's hardware, paces its line by the clock.
exec nice -n 19 /usr/bin/chromium "$@"
