# The build id in the version text: the short hash of the source revision, or a
# fixed placeholder when the source is not a git checkout. A build from a copy
# of the tree without its .git (the Debian package's, scripts/build-deb) is
# given the checkout's id with -DQUOTEWALL_BUILD_ID=<8 lower-case hex digits>.
set(QUOTEWALL_BUILD_ID "" CACHE STRING
    "Build id in the version text, 8 lower-case hex digits; empty: the source's git revision")
if(NOT QUOTEWALL_BUILD_ID STREQUAL "")
  string(LENGTH "${QUOTEWALL_BUILD_ID}" _qw_id_length)
  if(NOT _qw_id_length EQUAL 8 OR NOT QUOTEWALL_BUILD_ID MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "QUOTEWALL_BUILD_ID must be 8 lower-case hex digits, not '${QUOTEWALL_BUILD_ID}'")
  endif()
else()
  # A normal variable: it hides the empty cache entry, so every configure asks git again.
  set(QUOTEWALL_BUILD_ID "00000000")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-parse --short=8 HEAD
      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
      OUTPUT_VARIABLE _qw_hash
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET
      RESULT_VARIABLE _qw_git_result)
    if(_qw_git_result EQUAL 0 AND _qw_hash MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${_qw_hash}" 0 8 QUOTEWALL_BUILD_ID)
    endif()
  endif()
endif()
