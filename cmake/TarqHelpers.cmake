# Shared build rules. Sources are found by folder so that adding a file needs no edit here.

# Warning flags for the project's own code (never for generated code).
add_library(tarq_warnings INTERFACE)
target_compile_options(tarq_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual -Wno-unused-parameter>)

# Sets TARQ_SANITIZER_FLAGS to the flags an executable outside the build needs to load the
# libraries (their sanitizer runtimes are resolved by the executable).
function(tarq_setup_sanitizers)
  if(TARQ_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    set(TARQ_SANITIZER_FLAGS "-fsanitize=address,undefined -fno-sanitize-recover=undefined" PARENT_SCOPE)
  elseif(TARQ_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    set(TARQ_SANITIZER_FLAGS "-fsanitize=thread" PARENT_SCOPE)
  elseif(NOT TARQ_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TARQ_SANITIZE must be empty, 'address' or 'thread'")
  else()
    set(TARQ_SANITIZER_FLAGS "" PARENT_SCOPE)
  endif()
endfunction()

# tarq_layer(<name> [DEPS <targets>...] [FLAGS <compile options>...])
# Builds the static library tarq_<name> from every .cpp below the folder.
# A folder with no sources yet gives an interface library so dependants link unchanged.
function(tarq_layer name)
  cmake_parse_arguments(L "" "" "DEPS;FLAGS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(tarq_${name} STATIC ${srcs})
    target_include_directories(tarq_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(tarq_${name} PUBLIC ${L_DEPS} Threads::Threads PRIVATE tarq_warnings)
    if(L_FLAGS)
      target_compile_options(tarq_${name} PRIVATE ${L_FLAGS})
    endif()
  else()
    add_library(tarq_${name} INTERFACE)
    target_include_directories(tarq_${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(tarq_${name} INTERFACE ${L_DEPS} Threads::Threads)
  endif()
endfunction()

# tarq_test_folder(<label> LIBS <targets>... [EXCLUDE <subfolders>...])
# One GoogleTest binary per test folder; every case carries the folder's label and a
# watchdog time-out so that a hang fails instead of stalling the run. Sources in the
# EXCLUDE subfolders belong to executables of their own.
function(tarq_test_folder label)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir ${T_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(test_${label} ${srcs})
  target_link_libraries(test_${label} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main tarq_warnings)
  # Test code needs neither -O2 nor full debug tables: as in the checked builds, -O1 with line
  # tables keeps stack traces useful and compiles the test binaries about a third faster. The
  # library under test keeps its configuration's flags.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(test_${label} PRIVATE -O1 -g1)
  endif()
  gtest_discover_tests(test_${label}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# Every layer's static library, highest first, for test, benchmark and tool executables.
function(tarq_all_layers out)
  set(libs "")
  foreach(layer ${TARQ_LAYERS})
    list(PREPEND libs tarq_${layer})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# tarq_shared_library(<name> LAYER <top layer> MAP <version script>)
# A deliverable: the top layer linked in whole (everything it uses below follows by
# reference, static initialisers included), exporting only what the version script names.
function(tarq_shared_library name)
  cmake_parse_arguments(S "" "LAYER;MAP" "" ${ARGN})
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_link.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// Link unit of the shared library; its code comes from the layers.\n")
  endif()
  add_library(${name} SHARED ${stub})
  get_target_property(type ${S_LAYER} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${S_LAYER}>")
  else()
    target_link_libraries(${name} PRIVATE ${S_LAYER})
  endif()
  target_link_options(${name} PRIVATE -Wl,--version-script=${S_MAP})
  # The exported types' type information comes along even when no code of the top layer refers
  # to it (each type has a key function, so one archive member defines it).
  foreach(type ${TARQ_EXPORTED_TYPES})
    string(LENGTH ${type} length)
    target_link_options(${name} PRIVATE -Wl,--undefined=_ZTI${length}${type})
  endforeach()
  if(TARQ_SANITIZE STREQUAL "")
    # Sanitizer runtimes are resolved by the executable, not the shared object.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${S_MAP})
endfunction()
