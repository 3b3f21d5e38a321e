# `firma check`: its own test executable, and the HTML page in a real browser.
add_executable(cli_check_tests cli_test_support.cc check_command_test.cc)
target_compile_options(cli_check_tests PRIVATE ${FIRMA_WARNINGS})
target_include_directories(cli_check_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(cli_check_tests PRIVATE FIRMA_BINARY="$<TARGET_FILE:firma>"
                           FIRMA_VERSION="${PROJECT_VERSION}")
target_link_libraries(cli_check_tests PRIVATE firma_cli GTest::gtest_main GTest::gmock
                      Threads::Threads)
add_dependencies(cli_check_tests firma)
gtest_discover_tests(cli_check_tests DISCOVERY_TIMEOUT 60)

# Headless Chromium loads a report of demo data sets from a file: address, sorts, filters and
# opens rows, and leaves screenshots in the build directory. Skipped only where
# Chromium or Node.js is not installed; scripts/install-deps.sh installs both.
add_test(NAME cli_check_html_in_browser
  COMMAND ${CMAKE_COMMAND} -DFIRMA=$<TARGET_FILE:firma>
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/browser
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/check_html
          -P ${PROJECT_SOURCE_DIR}/tests/browser/check_page_test.cmake)
set_tests_properties(cli_check_html_in_browser PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 180)
