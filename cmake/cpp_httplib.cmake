# cpp-httplib's whole header for the Windows builds' status page: the folder
# ZORV_HTTPLIB_INCLUDE, and ZORV_STATUS_PAGE (ON unless turned off). A fresh
# clone has no header yet: it is fetched here as scripts/install_deps.sh does,
# from Debian's source package of the installed version; when that fails the
# configure stops with the command to run. A module of its own so that a test
# can configure it alone.
set(ZORV_HTTPLIB_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/../build/third_party/cpp-httplib
  CACHE PATH "Folder holding cpp-httplib's whole httplib.h (scripts/fetch_httplib.sh)")
option(ZORV_STATUS_PAGE "Build the status page (Windows: needs cpp-httplib's whole header)" ON)
get_filename_component(zorv_fetch_httplib ${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch_httplib.sh
  ABSOLUTE)
if(ZORV_STATUS_PAGE AND NOT EXISTS ${ZORV_HTTPLIB_INCLUDE}/httplib.h)
  message(STATUS "Fetching cpp-httplib's header into ${ZORV_HTTPLIB_INCLUDE}")
  execute_process(COMMAND sh ${zorv_fetch_httplib} ${ZORV_HTTPLIB_INCLUDE}
    RESULT_VARIABLE fetched OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT EXISTS ${ZORV_HTTPLIB_INCLUDE}/httplib.h)
    message(FATAL_ERROR "No httplib.h in ${ZORV_HTTPLIB_INCLUDE}, and fetching it failed "
      "(${fetched}):\n${said}\nFetch it with\n  sh ${zorv_fetch_httplib} ${ZORV_HTTPLIB_INCLUDE}\n"
      "(it needs libcpp-httplib-dev: scripts/install_deps.sh), or configure with "
      "-DZORV_STATUS_PAGE=OFF for a gateway without its status page.")
  endif()
endif()
