# libFuzzer targets, compiled with clang (GCC has no libFuzzer) as part of the build, under
# AddressSanitizer and UndefinedBehaviorSanitizer: bin/fuzz/<target>_fuzz. Each source is compiled
# once however many targets link it, and scripts/fuzz only runs the programs.
#   tarnoveli_fuzz_target(NAME PART SOURCES... [LIBRARIES libs...])
# PART is server or shell: the program whose src/ the sources and <PART>/fuzz/<NAME>_fuzz.cpp are
# read from.
find_program(TARNOVELI_CLANGXX clang++)
set(TARNOVELI_FUZZ_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/fuzz)
set(TARNOVELI_FUZZ_FLAGS -std=c++20 -O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=all
  -Wall -Wextra -Werror)

# The object of one source, compiled for the fuzzers once; its path in `out`.
function(tarnoveli_fuzz_object part source out)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
  string(REGEX REPLACE "[/.]" "_" stem ${relative})
  set(object ${CMAKE_BINARY_DIR}/fuzz-objects/${stem}.o)
  get_property(known GLOBAL PROPERTY TARNOVELI_FUZZ_OBJECTS)
  if(NOT object IN_LIST known)
    set_property(GLOBAL APPEND PROPERTY TARNOVELI_FUZZ_OBJECTS ${object})
    add_custom_command(OUTPUT ${object}
      COMMAND ${TARNOVELI_CLANGXX} ${TARNOVELI_FUZZ_FLAGS} -fsanitize=fuzzer-no-link
        -I ${PROJECT_SOURCE_DIR}/${part}/src -I ${CMAKE_BINARY_DIR}/${part}/generated -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source} DEPFILE ${object}.d
      COMMENT "Compiling ${relative} for the fuzzers" VERBATIM)
  endif()
  set(${out} ${object} PARENT_SCOPE)
endfunction()

function(tarnoveli_fuzz_target name part)
  if(NOT TARNOVELI_CLANGXX)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 fuzz "" "" "LIBRARIES")
  set(objects)
  foreach(source ${PROJECT_SOURCE_DIR}/${part}/fuzz/${name}_fuzz.cpp ${fuzz_UNPARSED_ARGUMENTS})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${PROJECT_SOURCE_DIR}/${part}/${source})
    endif()
    tarnoveli_fuzz_object(${part} ${source} object)
    list(APPEND objects ${object})
  endforeach()
  set(program ${TARNOVELI_FUZZ_DIR}/${name}_fuzz)
  add_custom_command(OUTPUT ${program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNOVELI_FUZZ_DIR}
    COMMAND ${TARNOVELI_CLANGXX} ${TARNOVELI_FUZZ_FLAGS} -fsanitize=fuzzer ${objects}
      ${fuzz_LIBRARIES} -o ${program}
    DEPENDS ${objects} COMMENT "Linking the fuzzer ${name}" VERBATIM)
  add_custom_target(fuzz_${name} ALL DEPENDS ${program})
endfunction()
