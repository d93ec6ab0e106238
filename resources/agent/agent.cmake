# The authentication agent carried in the launcher (src/launch/agent). A
# development build carries a stand-in built here from our own Java source,
# which only records the argument java gave it; a distribution build passes
# the real authlib-injector 1.2.7 jar:
#
#   cmake --preset release -DEZU_AGENT_JAR=/path/to/authlib-injector-1.2.7.jar
#
# Included from src/CMakeLists.txt, so the generated source belongs to the
# targets there. Sets EZU_AGENT_BLOB_CPP, the source to add to ezu_launch.
# javac and jar build the stand-in here and the fake game of the tests.
find_program(EZU_JAVAC javac REQUIRED)
find_program(EZU_JAR jar REQUIRED)

set(EZU_AGENT_JAR "" CACHE FILEPATH "Agent jar carried in the launcher; empty: the stand-in agent")
set(ezu_agent_dir ${CMAKE_CURRENT_LIST_DIR})

if(EZU_AGENT_JAR)
    if(NOT EXISTS "${EZU_AGENT_JAR}")
        message(FATAL_ERROR "EZU_AGENT_JAR ${EZU_AGENT_JAR} does not exist")
    endif()
    set(ezu_agent_jar_file ${EZU_AGENT_JAR})
else()
    set(ezu_agent_out ${CMAKE_BINARY_DIR}/agent)
    file(GLOB_RECURSE ezu_agent_sources CONFIGURE_DEPENDS ${ezu_agent_dir}/src/*.java)
    set(ezu_agent_jar_file ${ezu_agent_out}/ezu-standin-agent.jar)
    add_custom_command(OUTPUT ${ezu_agent_jar_file}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${ezu_agent_out}/classes
        COMMAND ${EZU_JAVAC} --release 17 -nowarn -d ${ezu_agent_out}/classes ${ezu_agent_sources}
        COMMAND ${EZU_JAR} --create --file ${ezu_agent_jar_file}
                --manifest ${ezu_agent_dir}/MANIFEST.MF -C ${ezu_agent_out}/classes .
        DEPENDS ${ezu_agent_sources} ${ezu_agent_dir}/MANIFEST.MF
        COMMENT "Building the stand-in agent jar"
        VERBATIM)
endif()

set(EZU_AGENT_BLOB_CPP ${CMAKE_BINARY_DIR}/generated/agent_blob.cpp)
add_custom_command(OUTPUT ${EZU_AGENT_BLOB_CPP}
    COMMAND ${CMAKE_COMMAND} -DOUT=${EZU_AGENT_BLOB_CPP} -DTABLE=embedded_agent
            -DNAMESPACE=ezu -DHEADER=launch/agent.h
            "-DFILES=authlib-injector.jar=${ezu_agent_jar_file}"
            -P ${CMAKE_SOURCE_DIR}/resources/embed_files.cmake
    DEPENDS ${ezu_agent_jar_file} ${CMAKE_SOURCE_DIR}/resources/embed_files.cmake
    COMMENT "Embedding the agent jar"
    VERBATIM)
