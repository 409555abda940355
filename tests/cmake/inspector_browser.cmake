# The simulator's inspector page in a real browser: headless Chromium driven
# by Selenium (Debian's chromium, chromium-driver and python3-selenium, which
# `make deps` installs; without them the test reports itself skipped). It
# writes the local variant's key file, so it takes the lock that guards it. The
# programs it starts may be sanitizer builds: the browser itself is not, and
# its waits allow for their slowness. The screenshot stays in the build tree.
if(TARGET zentro-sim AND TARGET callback_server AND TARGET invoke_demo)
  add_test(NAME inspector_browser
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/inspector_browser_test.py
            $<TARGET_FILE:zentro-sim> $<TARGET_FILE:callback_server>
            $<TARGET_FILE:invoke_demo> ${ZENTRO_LOCAL_SECRET_KEY_FILE}
            ${CMAKE_BINARY_DIR}/inspector_screenshot.png)
  set_tests_properties(inspector_browser PROPERTIES
    RESOURCE_LOCK zentro_local SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
