# Sources of common/ that are compiled into more than one deliverable, for
# programs that cannot link Corriden (the updater runs in a program folder
# whose shared libraries it may be replacing).

set(TALLMARK_DEFAULT_SIGN_KEY "5f2b8c1e9a7d4036b1e8c2f9a0d3e6b7" CACHE STRING
  "Request-signing key used when Application.ini sets no App/SignKey (32 lower-case hex digits)")
if(NOT TALLMARK_DEFAULT_SIGN_KEY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "TALLMARK_DEFAULT_SIGN_KEY must be lower-case hexadecimal")
endif()

set(TALLMARK_COMMON_DIR ${CMAKE_CURRENT_LIST_DIR})

# The default signing key, for every program that signs requests.
function(tallmark_add_default_sign_key target)
  target_sources(${target} PRIVATE ${TALLMARK_COMMON_DIR}/DefaultSignKey.cpp)
  set_source_files_properties(${TALLMARK_COMMON_DIR}/DefaultSignKey.cpp TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_DEFINITIONS "TALLMARK_DEFAULT_SIGN_KEY=\"${TALLMARK_DEFAULT_SIGN_KEY}\"")
  target_include_directories(${target} PRIVATE ${TALLMARK_COMMON_DIR})
endfunction()

# The version comparison of the client.
function(tallmark_add_version_compare target)
  target_sources(${target} PRIVATE ${TALLMARK_COMMON_DIR}/VersionCompare.cpp)
  target_include_directories(${target} PRIVATE ${TALLMARK_COMMON_DIR})
endfunction()
