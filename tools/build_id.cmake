# Writes the build identifier (the commit hash, or zeros outside a checkout)
# and the version into OUTPUT, touching the file only when the text changes.
execute_process(COMMAND git rev-parse HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result ERROR_QUIET)
if(NOT result EQUAL 0 OR NOT hash MATCHES "^[0-9a-f]+$")
    set(hash "0000000000000000000000000000000000000000")
endif()
# The version is the runtime library's VEX_VERSION, so the two never disagree.
file(STRINGS ${SOURCE_DIR}/lark/runtime.rb version_line REGEX "^VEX_VERSION = \"[^\"]+\"")
string(REGEX REPLACE "^VEX_VERSION = \"([^\"]+)\".*" "\\1" version "${version_line}")
if(version STREQUAL "")
    set(version "unknown")
endif()
set(text "const char mlk_build_id[] = \"${hash}\";\nconst char mlk_build_date[] = __DATE__;\nconst char mlk_build_time[] = __TIME__;\nconst char mlk_version[] = \"${version}\";\n")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
else()
    set(old "")
endif()
if(NOT old STREQUAL text)
    file(WRITE ${OUTPUT} "${text}")
endif()
