# The virtual panel's live view (panelsim --http) in Debian's chromium,
# headless, driven by playwright-core (scripts/install-playwright.sh puts it
# in <build>/node).  Label live: scripts/test.sh runs them in the live lane,
# where install-deps.sh --live has installed chromium.  Configured without
# chromium or Node.js, the test stands and fails with the install command.
if(TARGET panelsim AND TARGET brellview AND TARGET brellshow)
  set(BRELL_NODE_MODULES ${CMAKE_BINARY_DIR}/node/node_modules)
  add_test(NAME live_view
           COMMAND bash -c "[ -x /usr/bin/chromium ] && command -v node >/dev/null && [ -d \"$BRELL_NODE_MODULES/playwright-core\" ] || { echo 'chromium, Node.js or playwright-core missing: bash scripts/install-deps.sh --live && bash scripts/install-playwright.sh' >&2; exit 1; }; exec node --test --test-concurrency=1 \"$0\"" ${CMAKE_CURRENT_SOURCE_DIR}/live/live_test.mjs)
  set_tests_properties(live_view PROPERTIES LABELS live TIMEOUT 900
                       ENVIRONMENT "BRELL_BIN_DIR=${CMAKE_BINARY_DIR};BRELL_NODE_MODULES=${BRELL_NODE_MODULES}")
endif()
