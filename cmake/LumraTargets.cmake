# Each layer is one static library whose sources are every .cpp under its folder, so a new
# module only needs its files: lumra_layer(NAME DIR DEPS...).
# A folder that forms a library of its own is left out with LUMRA_SPLIT_<NAME> (a regex).
function(lumra_layer name dir)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    if(DEFINED LUMRA_SPLIT_${name})
        list(FILTER sources EXCLUDE REGEX "${LUMRA_SPLIT_${name}}")
    endif()
    if(NOT sources)
        set(sources ${CMAKE_CURRENT_SOURCE_DIR}/empty.cpp)
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# One test program per area, from every .cpp under tests/<area>; each test carries the label.
function(lumra_test_area area)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(tests_${area} ${sources})
    target_include_directories(tests_${area} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/support)
    target_link_libraries(tests_${area} PRIVATE ${ARGN} PkgConfig::HTTPLIB GTest::gmock GTest::gtest_main)
    target_compile_definitions(tests_${area} PRIVATE
        LUMRA_TESTDATA="${PROJECT_SOURCE_DIR}/../shared/testdata"
        LUMRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        LUMRA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # Every area may reach the RAW decoder, which runs in its worker program.
    if(TARGET lumra-raw-worker)
        add_dependencies(tests_${area} lumra-raw-worker)
    endif()
    # And the face networks, whose engine module they open.
    if(TARGET lumra-face-engine)
        add_dependencies(tests_${area} lumra-face-engine)
    endif()
    gtest_discover_tests(tests_${area} PROPERTIES LABELS ${area} DISCOVERY_TIMEOUT 60)
endfunction()
