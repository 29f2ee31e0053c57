# Checks that the engine's folders stand in levels: a file of one folder
# includes headers of its own folder and of the folders below it, never of a
# folder above. Run by the test suite as
#   cmake -DSOURCE_DIR=<tree> -DLAYERS=<bottom,...,top> -P tools/check_layers.cmake
# and fails with one line per offending include.
if(NOT SOURCE_DIR OR NOT LAYERS)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -DLAYERS=<bottom,...,top> -P check_layers.cmake")
endif()
string(REPLACE "," ";" layers "${LAYERS}")

set(problems "")
set(checked 0)
list(LENGTH layers count)
math(EXPR last "${count} - 1")
foreach(level RANGE ${last})
    list(GET layers ${level} folder)
    file(GLOB files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.c")
    foreach(path ${files})
        math(EXPR checked "${checked} + 1")
        file(STRINGS "${path}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" target "${line}")
            list(FIND layers "${target}" target_level)
            if(target_level GREATER level)
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
                string(STRIP "${line}" line)
                string(APPEND problems "  ${shown} (${folder}) has ${line}: ${target} stands above ${folder}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(checked EQUAL 0)
    message(FATAL_ERROR "no engine files found under ${SOURCE_DIR}")
endif()
if(problems)
    message(FATAL_ERROR "Folders include folders above them (order, bottom up: ${LAYERS}):\n${problems}")
endif()
message(STATUS "${checked} files include only their own folder and the folders below it (${LAYERS})")
