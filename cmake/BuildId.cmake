# The build id in the version text: the short hash of the source revision, or a
# fixed placeholder when the source is not a git checkout.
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
