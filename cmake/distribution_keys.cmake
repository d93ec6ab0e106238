# What a distribution build must be given: the network's own public keys.
# Without them the configuration would make a demo key pair and build in
# its public halves, and what players install would trust whoever holds the
# private halves left in a build folder. A demo install opts into the demo
# keys by name (EZU_DEMO_KEYS, the dist-demo preset).
#
# Included by the top-level CMakeLists.txt; also runs alone, so the rule can
# be tried without configuring a build:
#
#   cmake -DEZU_MANIFEST_PUBKEY=<hex> -DEZU_UPDATER_PUBKEY=<hex> -P distribution_keys.cmake

# Sets `out_var` to what is wrong with the given keys, or to "" when both
# are 64 hex digits.
function(ezu_distribution_keys_problem out_var)
    set(missing)
    set(malformed)
    foreach(name IN ITEMS EZU_MANIFEST_PUBKEY EZU_UPDATER_PUBKEY)
        if("${${name}}" STREQUAL "")
            list(APPEND missing ${name})
        elseif(NOT "${${name}}" MATCHES "^[0-9A-Fa-f]+$")
            list(APPEND malformed ${name})
        else()
            string(LENGTH "${${name}}" length)
            if(NOT length EQUAL 64)
                list(APPEND malformed ${name})
            endif()
        endif()
    endforeach()
    set(problem "")
    if(missing OR malformed)
        list(JOIN missing ", " missing_text)
        list(JOIN malformed ", " malformed_text)
        set(problem "a distribution build needs the network's own Ed25519 public keys")
        if(missing)
            string(APPEND problem "; not given: ${missing_text}")
        endif()
        if(malformed)
            string(APPEND problem "; not 64 hex digits: ${malformed_text}")
        endif()
        string(APPEND problem ". Pass -DEZU_MANIFEST_PUBKEY=<64 hex digits> "
               "-DEZU_UPDATER_PUBKEY=<64 hex digits> (the raw 32-byte keys in hex), or "
               "configure the dist-demo preset (-DEZU_DEMO_KEYS=ON) for a demo build that "
               "trusts the demo service's keys")
    endif()
    set(${out_var} "${problem}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    ezu_distribution_keys_problem(problem)
    if(problem)
        message(FATAL_ERROR "${problem}")
    endif()
endif()
