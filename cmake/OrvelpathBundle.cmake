# Stages the application bundle in the build tree: everything under bundle/, plus Info.json made
# from the project version and build-settings.json with the configure-time overrides applied.

set(_gen ${CMAKE_BINARY_DIR}/generated/bundle)

configure_file(${CMAKE_SOURCE_DIR}/bundle/Info.json.in ${_gen}/Info.json @ONLY)

file(READ ${CMAKE_SOURCE_DIR}/bundle/build-settings.json _settings)
if(ORVELPATH_BUILD_SETTINGS)
    file(READ ${ORVELPATH_BUILD_SETTINGS} _overrides)
    string(JSON _count LENGTH "${_overrides}")
    if(_count GREATER 0)
        math(EXPR _last "${_count} - 1")
        foreach(_i RANGE ${_last})
            string(JSON _key MEMBER "${_overrides}" ${_i})
            string(JSON _value GET "${_overrides}" "${_key}")
            string(JSON _settings SET "${_settings}" "${_key}" "\"${_value}\"")
        endforeach()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVELPATH_BUILD_SETTINGS})
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bundle/build-settings.json)
file(WRITE ${_gen}/build-settings.json.tmp "${_settings}\n")
file(COPY_FILE ${_gen}/build-settings.json.tmp ${_gen}/build-settings.json ONLY_IF_DIFFERENT)

# The tests run with a copy of the bundle whose build settings name no log collector, so that
# nothing a test logs leaves the machine. It sits beside the real one, so "../../bin" from it
# still reaches the build's programs.
set(ORVELPATH_TEST_BUNDLE_DIR ${CMAKE_BINARY_DIR}/share/orvelpath-tests)
string(JSON _test_settings SET "${_settings}" "LogCollectorEntriesURL" "\"\"")
file(WRITE ${_gen}/tests/build-settings.json.tmp "${_test_settings}\n")
file(COPY_FILE ${_gen}/tests/build-settings.json.tmp ${_gen}/tests/build-settings.json ONLY_IF_DIFFERENT)

add_custom_target(orvelpath_bundle ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/bundle ${ORVELPATH_BUNDLE_DIR}
    COMMAND ${CMAKE_COMMAND} -E remove ${ORVELPATH_BUNDLE_DIR}/Info.json.in
    COMMAND ${CMAKE_COMMAND} -E copy ${_gen}/Info.json ${_gen}/build-settings.json ${ORVELPATH_BUNDLE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${ORVELPATH_BUNDLE_DIR} ${ORVELPATH_TEST_BUNDLE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${_gen}/tests/build-settings.json ${ORVELPATH_TEST_BUNDLE_DIR}
    COMMENT "Staging the application bundle"
    VERBATIM)
