# One library target per source folder. Sources are picked up by glob so that
# adding a class means adding its .h/.cpp pair, nothing else.
function(rvx_add_library target)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
endfunction()

# The CTest label of the tests of a folder under tests/: the engine's crash
# folders "crash", the other engine folders their own name (storage, api, sql,
# foundation), every platform folder "platform", every app folder "app".
# scripts/test.sh picks the sanitizer build's tests by these labels.
function(rvx_test_label out_label)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  if(rel MATCHES "^dbengine/.*/crash(/|$)")
    set(label crash)
  elseif(rel MATCHES "^dbengine/([^/]+)")
    set(label ${CMAKE_MATCH_1})
  elseif(rel MATCHES "^([^/]+)")
    set(label ${CMAKE_MATCH_1})
  else()
    set(label checks)
  endif()
  set(${out_label} ${label} PARENT_SCOPE)
endfunction()

# One GoogleTest executable per test folder, registered with CTest and
# labelled by rvx_test_label. Listing the tests is quick, but on a machine
# busy with other builds and tests the start of a sanitized executable can
# take minutes.
function(rvx_add_test_folder name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  rvx_test_label(label)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # A test file's own code only drives the engine, which keeps -O2; at -O1
  # the file compiles in about three quarters of the time.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS ${label})
endfunction()
