# The Windows program itself under Wine in a tmux pane, against the demo
# simulator of the Linux build, and the waker's checks in a console of their
# own (test_console.py). Included by this folder's
# CMakeLists.txt; QUOTEWALL_HOST_BUILD is that Linux build.
if(QUOTEWALL_HOST_BUILD)
  add_test(NAME windows.Console
           COMMAND /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/test_console.py" -v)
  set_tests_properties(windows.Console PROPERTIES
    LABELS "windows;console"
    TIMEOUT 300
    ENVIRONMENT "QUOTEWALL_EXE=$<TARGET_FILE:quotewall>;WAKER_CONSOLE=$<TARGET_FILE:waker_console>;QUOTEWALL_SIM=${QUOTEWALL_HOST_BUILD}/tools/sim/quotewall-sim;WINE_RUN=${CMAKE_CROSSCOMPILING_EMULATOR};PYTHONDONTWRITEBYTECODE=1")
endif()
