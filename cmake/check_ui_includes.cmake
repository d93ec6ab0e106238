# The window's include rule, checked over its sources as text. For the
# pages the include roots hold it already (they see the application's views
# only, ezu_app_view); the shell links the whole application to drive it,
# and this check keeps it, too, to the views and the application's own
# headers. A source below DIR may include the core toolkit, the pictures
# (image), the records (model, json), the application (app, but never the
# slices behind the views, app/parts.h) and the window's own folders; never
# the service client (backend), the platform layer, the updater or anything
# else of the core. The shared look (DIR/look) draws what the pages hand it
# and reads no application object: it may not include the application
# (app) at all.
#
#   cmake -DDIR=<folder> [-DSTAMP=<file>] -P check_ui_includes.cmake
#
# Lists every include that breaks the rule and fails; touches STAMP when
# none does.
cmake_minimum_required(VERSION 3.25)
if(NOT DIR)
    message(FATAL_ERROR "check_ui_includes: DIR is required")
endif()
get_filename_component(DIR "${DIR}" ABSOLUTE)
set(allowed core image json model app ui)
file(GLOB_RECURSE sources "${DIR}/*.h" "${DIR}/*.cpp")
set(broken)
foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "\"([^\"/]+)/([^\"]+)\"")
            continue()
        endif()
        set(top "${CMAKE_MATCH_1}")
        set(rest "${CMAKE_MATCH_2}")
        file(RELATIVE_PATH where "${DIR}" "${source}")
        set(ok FALSE)
        if(top STREQUAL "app" AND where MATCHES "^look/")
            set(ok FALSE)
        elseif(top STREQUAL "app")
            if(NOT rest STREQUAL "parts.h")
                set(ok TRUE)
            endif()
        elseif(top IN_LIST allowed)
            set(ok TRUE)
        endif()
        if(NOT ok)
            file(RELATIVE_PATH shown "${DIR}" "${source}")
            list(APPEND broken "${shown}: ${top}/${rest}")
        endif()
    endforeach()
endforeach()
if(broken)
    list(JOIN broken "\n  " text)
    message(FATAL_ERROR "the window may not include these:\n  ${text}")
endif()
if(STAMP)
    file(TOUCH "${STAMP}")
endif()
